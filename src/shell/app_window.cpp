#include "shell/app_window.hpp"

#include <atomic>
#include <charconv>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "base/detached_thread.hpp"
#include "base/log.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "shell/answer_pieces.hpp"
#include "shell/ascii_json.hpp"
#include "shell/bridge_call.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_call.hpp"
#include "shell/request_body.hpp"

namespace quorvane {

namespace {

using nlohmann::json;

constexpr const char* bridge_name = "quorvane";
// The program's logo among the page's files, also its window icon.
constexpr std::string_view logo_path = "/logo.png";
constexpr int initial_width = 1400;
constexpr int initial_height = 900;
constexpr int minimum_width = 900;
constexpr int minimum_height = 560;
// Far above the largest legitimate call (an Unsaved Backup of 60 MiB, escaped), by script message
// or as a bulk call's body.
constexpr std::size_t max_call_bytes = 256u * 1024 * 1024;
// Calls from this size on are parsed off the window's thread: parsing an Unsaved Backup of a
// large document there held the keys typed meanwhile for as long.
constexpr std::size_t parse_on_thread_bytes = 1024 * 1024;
// What the user is told when the page's process ended and the page was loaded again.
constexpr const char* page_reloaded_notice = "The window's content stopped unexpectedly and was loaded again.";
// Answers from this size on reach the page in pieces, as the arguments of calls of its function
// (see answer_pieces), ahead of a reply that only names the answer's number.
constexpr std::size_t bulk_answer_bytes = 1024 * 1024;
// About this much of an answer in each piece: 10 MB crossed fastest in pieces of one to two
// megabytes here; far smaller ones cost a call each, far larger ones wait for each other.
constexpr std::size_t answer_piece_bytes = 1024 * 1024;
// How often events reach the page at most: a frame of a 60 Hz screen.
constexpr std::chrono::milliseconds event_frame{16};

// An answer for the page, kept until the back end has one, whichever thread that is on. An answer
// travels as one JSON string that the page parses once: turning it into a graph of script values
// here, only for WebKit to copy that graph value by value into the page, cost far more. (WebKit
// carries only such plain values: a byte array arrives as an object of numbered members.)
struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

struct PendingReply {
    std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply;
    // The context WebKit delivered the call in. Values for the reply are made there and nowhere
    // else: values made in a context of our own (a second script engine on the window's thread)
    // brought the window down once large replies followed one another.
    GObjectPtr<JSCContext> context;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(static_cast<JSCContext*>(g_object_ref(c))) {}

    // The string is made from the text's bytes where they lie, all ASCII (see ascii_json), so
    // that it stays one byte a character all the way into the page.
    void answer_json(std::string ascii_text) {
        auto* owned = new std::string(std::move(ascii_text));
        std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
            g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned),
            &g_bytes_unref);
        GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(context.get(), bytes.get()));
        webkit_script_message_reply_return_value(reply.get(), value.get());
    }
    void answer_error(const std::string& message) { webkit_script_message_reply_return_error_message(reply.get(), message.c_str()); }
    // The answer went to the page by the other road under this number: the page takes it from there.
    void answer_number(std::uint64_t number) { answer_double(static_cast<double>(number)); }
    // Some pieces of the answer of this number reached the page, and one did not: the page lets go
    // of those it holds, and the call fails there.
    void answer_lost(std::uint64_t number) { answer_double(-static_cast<double>(number)); }
    void answer_double(double number) {
        GObjectPtr<JSCValue> value(jsc_value_new_number(context.get(), number));
        webkit_script_message_reply_return_value(reply.get(), value.get());
    }
};

// The answer's JSON text in ASCII (see ascii_json), the place of a text carried apart kept.
JsonText in_ascii(JsonText answer) {
    if (!answer.apart) {
        answer.text = ascii_json(std::move(answer.text));
        return answer;
    }
    std::string before = ascii_json(answer.text.substr(0, answer.apart_at));
    const std::string after = ascii_json(answer.text.substr(answer.apart_at));
    answer.apart_at = before.size();
    answer.text = std::move(before) + after;
    return answer;
}

std::size_t answer_bytes(const JsonText& answer) { return answer.text.size() + (answer.apart ? answer.apart->size() : 0); }

// A large answer on its way into the page: its pieces are written by the thread that answered
// and a few helpers, and sent in order from the window's thread as they come; the call's reply
// follows the last piece's call.
struct PiecedAnswer {
    std::shared_ptr<PendingReply> pending;
    // Whole until every piece is written: a page without the function gets it in the reply after all.
    JsonText answer;
    const AnswerPieces pieces;
    std::atomic<std::size_t> next_to_write{0};
    // The rest is the window thread's.
    std::map<std::size_t, AnswerPiece> written;
    std::size_t next_to_send = 0;
    std::uint64_t number = 0;
    std::size_t calls_running = 0;
    // Pieces the page took in: a refusal after one of them can't be mended by the whole answer
    // in the reply, as the page keeps them under the number until a reply names it.
    std::size_t calls_taken = 0;
    bool refused = false;
    bool answered = false;

    PiecedAnswer(std::shared_ptr<PendingReply> p, JsonText a) : pending(std::move(p)), answer(std::move(a)), pieces(answer, answer_piece_bytes) {}
};

// Replies to the call once every piece's call has run: with the answer's number; with the whole
// answer when the page took none of the pieces (a page without the function); or, when it took
// some and refused one, with word that the answer is lost, so that the page lets go of what it
// took (up to the whole answer) and the call fails.
void finish_pieced(PiecedAnswer& large) {
    if (large.answered || large.next_to_send < large.pieces.count() || large.calls_running > 0) return;
    large.answered = true;
    if (large.refused && large.calls_taken > 0) return large.pending->answer_lost(large.number);
    if (large.refused || large.number == 0) return large.pending->answer_json(joined_json(std::move(large.answer)));
    large.pending->answer_number(large.number);
}

// Calls the page's function with one piece; the call's end may reply (finish_pieced).
void send_piece(WebKitWebView* view, const std::shared_ptr<PiecedAnswer>& large, AnswerPiece piece) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "number", "d", static_cast<double>(large->number));
    g_variant_dict_insert(&arguments, "kind", "s", piece_kind_name(piece.kind));
    // The piece's bytes where they lie, until WebKit has them.
    g_variant_dict_insert_value(&arguments, "piece", string_argument(std::move(piece.text)));
    ++large->calls_running;
    call_page_function(view, "window.__quorvane.part(number, piece, kind);", g_variant_dict_end(&arguments), [large](const GError* error) {
        if (error) {
            if (!large->refused) log_line(LogLevel::warn, fmt::format("a piece of a large answer did not reach the page: {}", error->message));
            large->refused = true;
        } else {
            ++large->calls_taken;
        }
        --large->calls_running;
        finish_pieced(*large);
    });
}

// What the window's thread does with an answer: a whole one is the call's reply, a large one
// comes a piece at a time, in any order, and is sent in order.
struct AnswerRoads {
    std::function<void(std::shared_ptr<PendingReply>, std::string)> reply;
    std::function<void(const std::shared_ptr<PiecedAnswer>&, std::size_t, AnswerPiece)> piece;
};

// Written on one thread, the escapes of 10 MB with other characters held the pieces back: each
// took longer to write than WebKit took to carry it. A few threads keep ahead of it.
constexpr std::size_t piece_writers = 3;

// Writes the pieces not yet taken by another writer and hands each to the window's thread.
void write_pieces(std::shared_ptr<PiecedAnswer> large, decltype(AnswerRoads::piece) send) {
    for (std::size_t index; (index = large->next_to_write.fetch_add(1)) < large->pieces.count();) {
        run_on_main_thread([send, large, index, piece = large->pieces.piece(index)]() mutable { send(large, index, std::move(piece)); });
    }
    // The last reference leaves this thread in a task: the reply is let go on the window's.
    run_on_main_thread([large = std::move(large)] {});
}

// Takes the caller's reference along: the reply object must be let go on the window's thread,
// so no copy may stay behind on the thread that answered. The escapes and pieces are written
// here, off the window's thread when the answer comes from the pool; the window sends each
// piece while the next ones are written.
void answer(std::shared_ptr<PendingReply> pending, CommandResult result, const AnswerRoads& roads) {
    if (result && answer_bytes(*result) >= bulk_answer_bytes) {
        auto large = std::make_shared<PiecedAnswer>(std::move(pending), in_ascii(std::move(*result)));
        const std::size_t helpers = std::min(piece_writers, large->pieces.count()) - 1;
        for (std::size_t i = 0; i < helpers; ++i) {
            try {
                start_detached_thread("writing an answer's pieces", write_pieces, large, roads.piece);
            } catch (const std::system_error&) {
                break;  // this thread writes the rest
            }
        }
        write_pieces(std::move(large), roads.piece);
        return;
    }
    std::optional<std::string> text;
    if (result) text = joined_json(in_ascii(std::move(*result)));
    auto deliver = [pending = std::move(pending), text = std::move(text), error = result ? std::string() : result.error().message,
                    reply = roads.reply]() mutable {
        if (text) return reply(std::move(pending), std::move(*text));
        pending->answer_error(error);
    };
    if (on_main_thread()) {
        deliver();
    } else {
        run_on_main_thread(std::move(deliver));
    }
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "over its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "ended by the program";
    }
    return "unknown reason";
}

Result<json> read_call(const GBytes* text) {
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(const_cast<GBytes*>(text), &size));
    return parse_call(std::string_view(bytes ? bytes : "", size));
}

// The ticket of a bulk call's message ({"kind": "bulk" or "bulk_lost", "ticket": n}); none for a
// message of another kind.
std::optional<std::uint64_t> bulk_ticket(const json& message, std::string_view kind) {
    if (message.value("kind", json()) != kind) return std::nullopt;
    auto ticket = message.find("ticket");
    if (ticket == message.end() || !ticket->is_number_unsigned()) return std::nullopt;
    return ticket->get<std::uint64_t>();
}

// The most bytes a bulk call's body can have, as its header gives it; 0 when it says nothing sound.
std::size_t body_bound(std::string_view header) {
    std::size_t bound = 0;
    const auto [end, error] = std::from_chars(header.data(), header.data() + header.size(), bound);
    return error == std::errc() && end == header.data() + header.size() ? bound : 0;
}

// The page's POST of a bulk call's body is over once the body has been taken; the call itself is
// answered through its place among the calls.
void finish_taken(WebKitURISchemeRequest* request) {
    GObjectPtr<GInputStream> nothing(g_memory_input_stream_new());
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(nothing.get(), 0));
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string string_member(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The native picker answers through a signal; this keeps the chooser and the reply until then.
struct PendingPick {
    GtkFileChooserNative* chooser;
    std::shared_ptr<PendingReply> reply;
};

void on_pick_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingPick> pick(static_cast<PendingPick*>(data));
    std::string answer_text = "null";
    if (response == GTK_RESPONSE_ACCEPT) {
        GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        if (path) answer_text = ascii_json(to_json_text(json(path.get())).text);
    }
    pick->reply->answer_json(answer_text);
    g_object_unref(pick->chooser);
}

void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
    std::unique_ptr<std::shared_ptr<PendingReply>> reply(static_cast<std::shared_ptr<PendingReply>*>(data));
    (*reply)->answer_json(text ? ascii_json(to_json_text(json(text)).text) : "null");
}

}  // namespace

// A bulk call's body as it is read off the window's thread.
struct BodyJob {
    GObjectPtr<WebKitURISchemeRequest> request;
    GObjectPtr<GInputStream> body;
    std::size_t bound;
    std::uint64_t ticket;
    Result<json> call;
};

namespace {

Result<json> read_body(const BodyJob& job) {
    auto body = read_call_body(job.body.get(), job.bound, max_call_bytes);
    if (!body) return fail(body.error());
    return read_bulk_body(std::move(*body));
}

}  // namespace

std::shared_ptr<AppWindow> AppWindow::create(WindowConfig config) {
    std::shared_ptr<AppWindow> window(new AppWindow(std::move(config)));
    window->build();
    return window;
}

AppWindow::~AppWindow() {
    if (m_ready_timer != 0) g_source_remove(m_ready_timer);
    if (m_reload_timer != 0) g_source_remove(m_reload_timer);
}

void AppWindow::build() {
    // A context of the window's own: the scheme's server belongs to this window and no other.
    // Ephemeral: the page keeps its state in our stores, so WebKit is given no cache or storage
    // folder to write (it would make its own, beside the data folder and out of its reach).
    m_web_context.reset(webkit_web_context_new_ephemeral());
    WebKitWebContext* context = m_web_context.get();
    register_page_server(context, m_config.pages, m_config.content_security_policy,
                         [window = weak_from_this()](WebKitURISchemeRequest* request) {
                             if (auto self = window.lock()) return self->receive_bulk_body(request);
                             fail_request(request, "The window is gone.");
                         });

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_name, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::quorvane", G_CALLBACK(on_script_message), this);

    if (m_config.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    // A session drives only a view that was made for automation; there is just the one.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                          "is-controlled-by-automation", m_config.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (m_config.software_drawing) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        // WebGL wants composited drawing: without it, setting a context up held the first
        // terminal's output back by a quarter of a second, for a renderer no faster here than
        // xterm.js's DOM one.
        webkit_settings_set_enable_webgl(settings, FALSE);
    }
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(m_view, "context-menu", G_CALLBACK(on_context_menu), nullptr);

    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(m_window, "Quorvane");
    gtk_window_set_default_size(m_window, initial_width, initial_height);
    GdkGeometry limits{};
    limits.min_width = minimum_width;
    limits.min_height = minimum_height;
    gtk_window_set_geometry_hints(m_window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
    set_icon_from_logo();
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    gtk_widget_show(GTK_WIDGET(m_view));
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);

    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &m_desktop_prefers_dark, nullptr);
}

void AppWindow::set_icon_from_logo() {
    // The window and the task bar show the program's own logo, the one the page carries.
    const auto logo = m_config.pages ? m_config.pages(logo_path) : std::nullopt;
    if (!logo) return;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    GError* raw = nullptr;
    bool read = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(logo->bytes.data()), logo->bytes.size(), &raw);
    // Closed whatever happened: a loader left open complains when it goes.
    read = gdk_pixbuf_loader_close(loader.get(), read ? &raw : nullptr) && read;
    GErrorPtr error(raw);
    if (!read) {
        log_line(LogLevel::warn, fmt::format("window icon not set: {}", error ? error->message : "unreadable image"));
        return;
    }
    gtk_window_set_icon(m_window, gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

void AppWindow::load() {
    webkit_web_view_load_uri(m_view, m_config.start_uri.c_str());
    m_ready_timer = g_timeout_add_seconds(static_cast<guint>(m_config.ready_timeout.count()), on_ready_timeout, this);
}

void AppWindow::show_unready(const std::string& why) {
    if (m_shown || !m_window) return;
    log_line(LogLevel::warn, fmt::format("{}; showing the window anyway", why));
    (void)show_main_window();
    (void)focus_main_window();
}

gboolean AppWindow::on_ready_timeout(gpointer self) {
    auto* window = static_cast<AppWindow*>(self);
    window->m_ready_timer = 0;
    window->show_unready(fmt::format("the page was not ready after {} s", window->m_config.ready_timeout.count()));
    return G_SOURCE_REMOVE;
}

void AppWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A page that goes sends no more bodies for the places its bulk calls took.
    if (event == WEBKIT_LOAD_STARTED) static_cast<AppWindow*>(self)->m_bulk.clear();
}

gboolean AppWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
    static_cast<AppWindow*>(self)->page_back(false);
    static_cast<AppWindow*>(self)->show_unready(fmt::format("loading {} failed: {}", uri ? uri : "", error ? error->message : ""));
    return FALSE;
}

void AppWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* window = static_cast<AppWindow*>(self);
    // A page that had started listens for close requests; one that ended before would most
    // likely end again, so it is not loaded again.
    const bool started = window->m_listeners["app://close-requested"] > 0;
    // The page and its listeners are gone with the process, and so is the batch it was taking
    // in: events go on to whatever page comes next, whether or not WebKit answers for that batch.
    window->m_listeners.clear();
    ++window->m_batch_generation;
    window->m_events_in_flight = 0;
    window->batch_taken_in();
    const std::string why = fmt::format("the page's process ended ({})", termination_text(reason));
    if (!started || !window->m_view) {
        window->page_back(false);
        return window->show_unready(why);
    }
    // WebKit leaves an empty view behind. The app's page comes back, and with it the terminals,
    // which ran on in the back end meanwhile; the page's start says what happened.
    log_line(LogLevel::warn, fmt::format("{}; loading it again", why));
    if (window->m_tell_user) window->m_tell_user(page_reloaded_notice);
    window->m_reloading = true;
    if (window->m_reload_timer == 0) {
        window->m_reload_timer = g_timeout_add_seconds(static_cast<guint>(window->m_config.ready_timeout.count()), on_reload_timeout, window);
    }
    webkit_web_view_load_uri(window->m_view, window->m_config.start_uri.c_str());
}

gboolean AppWindow::on_reload_timeout(gpointer self) {
    auto* window = static_cast<AppWindow*>(self);
    window->m_reload_timer = 0;
    window->page_back(false);
    return G_SOURCE_REMOVE;
}

// The page loaded again listens for close requests (or never will): a close that waited for it
// goes on, to the page or, without one, straight to the exit.
void AppWindow::page_back(bool listening) {
    if (!m_reloading) return;
    m_reloading = false;
    if (m_reload_timer != 0) g_source_remove(std::exchange(m_reload_timer, 0));
    if (!std::exchange(m_close_waiting, false)) return;
    if (!listening) log_line(LogLevel::warn, "the page loaded again does not listen for close requests");
    close_requested();
}

// The engine's own menu (Back, Forward, Reload, links opened elsewhere) belongs to a browser: the
// page opens its own menus where it has any, and a reload would leave the terminals running
// unseen.
gboolean AppWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

Result<> AppWindow::show_main_window() {
    if (!m_window) return fail(std::string("Main window missing."));
    gtk_widget_show(GTK_WIDGET(m_window));
    m_shown = true;
    return {};
}

Result<> AppWindow::focus_main_window() {
    if (!m_window) return fail(std::string("Main window missing."));
    gtk_window_present(m_window);
    return {};
}

void AppWindow::bring_forward() {
    if (!m_window) return;
    gtk_window_deiconify(m_window);
    if (!m_shown) show_unready("a second start asked for the window before the page was ready");
    gtk_window_present(m_window);
}

void AppWindow::hide() {
    if (!m_window) return;
    gtk_widget_hide(GTK_WIDGET(m_window));
    // The event loop has ended: the request to leave the screen is sent out directly.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

std::vector<WorkArea> AppWindow::work_areas() const {
    std::vector<WorkArea> areas;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return areas;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        const std::int64_t scale = gdk_monitor_get_scale_factor(monitor);
        areas.push_back(WorkArea{area.x * scale, area.y * scale, area.width * scale, area.height * scale});
    }
    return areas;
}

void AppWindow::restore_placement(const std::filesystem::path& data_folder) {
    if (!m_window) return;
    place_as_saved(data_folder);
    // Realized, the hidden window gives the view its size: the page lays itself out and sizes its
    // terminals for the window it will be shown in, not for no size at all, and showing it then
    // costs a frame rather than the whole layout again.
    gtk_widget_realize(GTK_WIDGET(m_window));
}

void AppWindow::place_as_saved(const std::filesystem::path& data_folder) {
    const WindowState saved = read_window_state(data_folder);
    const auto areas = work_areas();
    // A size of nothing, or one that no screen here can hold, restores nothing: the window opens
    // centred at its first size.
    if (!size_fits(saved, areas)) return;
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(m_window)));
    gtk_window_resize(m_window, static_cast<int>(saved.width) / scale, static_cast<int>(saved.height) / scale);
    if (auto position = usable_position(saved, areas)) {
        gtk_window_set_position(m_window, GTK_WIN_POS_NONE);
        gtk_window_move(m_window, static_cast<int>(position->x / scale), static_cast<int>(position->y / scale));
    }
    if (saved.maximized) gtk_window_maximize(m_window);
}

void AppWindow::save_window_state(const std::filesystem::path& data_folder) {
    if (!m_window) return;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(m_window));
    // A minimized window's placement says nothing about where the user wants it.
    if (surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED)) return;
    const bool maximized = gtk_window_is_maximized(m_window);
    const WindowState previous = read_window_state(data_folder);
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(m_window)));
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(m_window, &x, &y);
    gtk_window_get_size(m_window, &width, &height);
    write_window_state(data_folder, state_to_save(previous, maximized, Point{std::int64_t{x} * scale, std::int64_t{y} * scale},
                                                  static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)));
}

void AppWindow::request_exit(int code) {
    auto quit = [self = shared_from_this(), code] {
        if (self->m_exit_requested) return;
        self->m_exit_requested = true;
        self->m_exit_code = code;
        gtk_main_quit();
    };
    if (on_main_thread()) {
        quit();
    } else {
        run_on_main_thread(std::move(quit));
    }
}

Result<> AppWindow::emit(std::string_view name, nlohmann::ordered_json payload) {
    std::lock_guard lock(m_events_mutex);
    m_events.push(std::string(name), std::move(payload));
    if (!m_delivery_scheduled) {
        m_delivery_scheduled = true;
        run_on_main_thread([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->deliver_queued();
        });
    }
    return {};
}

void AppWindow::withdraw_output(std::string_view terminal_id) {
    std::lock_guard lock(m_events_mutex);
    m_events.withdraw_output(terminal_id);
}

void AppWindow::schedule_delivery() {
    // Main thread: a batch is due once the one before has been taken in and a frame has passed.
    const auto due = m_last_batch + event_frame;
    const auto now = std::chrono::steady_clock::now();
    auto deliver = [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->deliver_queued();
    };
    if (due <= now) {
        run_on_main_thread(std::move(deliver));
    } else {
        run_on_main_thread_after(std::chrono::ceil<std::chrono::milliseconds>(due - now), std::move(deliver));
    }
}

void AppWindow::deliver_queued() {
    if (m_events_in_flight > 0) return;  // the last call of the batch still out schedules the next
    const auto now = std::chrono::steady_clock::now();
    if (now < m_last_batch + event_frame) return schedule_delivery();
    EventQueue waiting;
    {
        std::lock_guard lock(m_events_mutex);
        std::swap(waiting, m_events);
        // Whatever arrives while this batch is with the page waits for it: its last answer
        // schedules the next.
        m_delivery_scheduled = !waiting.empty() && m_view;
    }
    // Events queued after the window is gone have nobody to reach.
    if (waiting.empty() || !m_view) return;
    // Written outside the lock: the terminals' readers must not wait on a large payload's text.
    std::vector<OutgoingEvent> batch = waiting.take();
    m_last_batch = now;
    m_events_in_flight = static_cast<int>(batch.size());
    for (OutgoingEvent& event : batch) {
        deliver_event(std::move(event), [weak = weak_from_this(), generation = m_batch_generation](const GError*) {
            auto self = weak.lock();
            // A batch the page's end already wrote off counts no more.
            if (!self || generation != self->m_batch_generation || --self->m_events_in_flight > 0) return;
            self->batch_taken_in();
        });
    }
}

void AppWindow::batch_taken_in() {
    bool waiting = false;
    {
        std::lock_guard lock(m_events_mutex);
        waiting = !m_events.empty();
        m_delivery_scheduled = waiting;
    }
    if (waiting) schedule_delivery();
}

void AppWindow::deliver_event(OutgoingEvent event, std::function<void(const GError*)> done) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "name", "s", event.name.c_str());
    // The payload (JSON text from the library) and a terminal's output apart (ASCII without NUL) go
    // without a copy or a check of their bytes.
    g_variant_dict_insert_value(&arguments, "payload", string_argument(std::move(event.payload)));
    const char* script = "window.__quorvane.dispatch(name, payload);";
    if (event.apart) {
        g_variant_dict_insert_value(&arguments, "apart", string_argument(std::move(*event.apart)));
        script = "window.__quorvane.dispatch(name, payload, apart);";
    }
    // The event travels as arguments: nothing from outside becomes part of the script's text.
    call_page_function(m_view, script, g_variant_dict_end(&arguments), std::move(done));
}

gboolean AppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<AppWindow*>(self)->close_requested();
    // The page decides whether and when to close.
    return TRUE;
}

void AppWindow::close_requested() {
    if (m_reloading) {
        log_line(LogLevel::info, "close request waits for the page loaded again");
        m_close_waiting = true;
        return;
    }
    if (m_listeners["app://close-requested"] == 0) {
        log_line(LogLevel::warn, "close request with no page listening; exiting");
        request_exit(0);
        return;
    }
    auto self = shared_from_this();
    deliver_event({.name = "app://close-requested", .payload = "null", .apart = std::nullopt}, [self](const GError* error) {
        if (!error) return;
        // The page's process ended meanwhile: the request waits for the page loaded again.
        if (self->m_reloading) return self->close_requested();
        log_line(LogLevel::error, fmt::format("close request not delivered, exiting: {}", error->message));
        self->request_exit(0);
    });
}

void AppWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<AppWindow*>(self);
    window->m_window = nullptr;
    window->m_view = nullptr;
}

gboolean AppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Links, dropped files and scripts can't take the window anywhere but the app's pages;
        // nor can the engine's keys reload the page or go back and forth in its history: a page
        // loaded again would lose sight of the running terminals.
        const WebKitNavigationType how = webkit_navigation_action_get_navigation_type(action);
        if (!uri || !is_app_uri(uri) || how == WEBKIT_NAVIGATION_TYPE_RELOAD || how == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

void AppWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    log_line(LogLevel::info, "automation session started");
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

// The session's browsing context is the window's own view: the driver sees the real page, bridge
// and all, and never gets a second window.
WebKitWebView* AppWindow::on_automation_view(WebKitAutomationSession*, gpointer self) { return static_cast<AppWindow*>(self)->m_view; }

GtkWidget* AppWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean AppWindow::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<AppWindow*>(self)->handle_message(message, reply);
    return TRUE;
}

struct AppWindow::QueuedCall {
    std::shared_ptr<PendingReply> pending;
    std::optional<Result<json>> parsed;  // set once parsed, or refused with the page's message
};

bool AppWindow::shows_app_page() const {
    const char* uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    return uri && is_app_uri(uri);
}

void AppWindow::handle_message(JSCValue* message, WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(message);
    auto pending = std::make_shared<PendingReply>(reply, context);
    if (!shows_app_page()) return pending->answer_error("Calls are accepted only from the app's own page.");

    // A call is one JSON string, parsed once.
    if (!jsc_value_is_string(message)) return pending->answer_error(unreadable_call);
    std::shared_ptr<GBytes> text(jsc_value_to_string_as_bytes(message), g_bytes_unref);
    if (!text) return pending->answer_error(unreadable_call);
    const gsize size = g_bytes_get_size(text.get());
    if (size > max_call_bytes) return pending->answer_error("The call is too large.");
    m_memory_release.note_crossing(size);

    auto call = std::make_shared<QueuedCall>(QueuedCall{.pending = std::move(pending), .parsed = std::nullopt});
    bool on_thread = size >= parse_on_thread_bytes;
    if (!on_thread) {
        call->parsed = read_call(text.get());
        if (take_bulk_message(call)) return handle_ready_calls();
    }
    m_calls.push_back(call);
    if (on_thread) {
        try {
            start_detached_thread("parsing a call", [window = weak_from_this(), call, text]() mutable {
                Result<json> parsed = read_call(text.get());
                text.reset();
                run_on_main_thread([window = std::move(window), call = std::move(call), parsed = std::move(parsed)]() mutable {
                    call->parsed = std::move(parsed);
                    if (auto self = window.lock()) self->handle_ready_calls();
                });
            });
        } catch (const std::system_error&) {
            on_thread = false;
        }
    }
    if (!on_thread && !call->parsed) call->parsed = read_call(text.get());
    handle_ready_calls();
}

// A bulk call's message: its place among the calls, kept until its body is in, or word from the
// page that the body will not come. Any other message is left to the queue.
bool AppWindow::take_bulk_message(const std::shared_ptr<QueuedCall>& call) {
    if (!*call->parsed) return false;
    if (auto lost = bulk_ticket(**call->parsed, "bulk_lost")) {
        // Answered at once: the place it frees is ahead of it in the queue.
        m_bulk.lost(*lost);
        call->pending->answer_json("null");
        return true;
    }
    auto ticket = bulk_ticket(**call->parsed, "bulk");
    if (!ticket) return false;
    call->parsed.reset();
    m_calls.push_back(call);
    m_bulk.expect(*ticket, [window = weak_from_this(), call](Result<json> body) {
        call->parsed = std::move(body);
        if (auto self = window.lock()) self->handle_ready_calls();
    });
    return true;
}

// A bulk call's body, POSTed to the app's scheme: served only to our view while it shows the app's
// page, as the script messages are, and only as a POST to a ticket's path. The body is read and
// checked on a thread of its own, and the call then takes its place in the queue.
void AppWindow::receive_bulk_body(WebKitURISchemeRequest* request) {
    if (webkit_uri_scheme_request_get_web_view(request) != m_view || !shows_app_page()) {
        return fail_request(request, "Calls are accepted only from the app's own page.");
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto ticket = bulk_ticket_of_path(path ? path : "");
    if (!method || std::string_view(method) != "POST" || !ticket) return fail_request(request, "Not found.");

    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* bound = headers ? soup_message_headers_get_one(headers, bulk_bound_header) : nullptr;
    auto job = std::make_shared<BodyJob>(BodyJob{
        .request = GObjectPtr<WebKitURISchemeRequest>(static_cast<WebKitURISchemeRequest*>(g_object_ref(request))),
        .body = GObjectPtr<GInputStream>(webkit_uri_scheme_request_get_http_body(request)),
        .bound = bound ? body_bound(bound) : 0,
        .ticket = *ticket,
        .call = fail(std::string(unreadable_call)),
    });
    if (!job->body) return take_body(*job);
    try {
        start_detached_thread("reading a call", [window = weak_from_this(), job]() mutable {
            job->call = read_body(*job);
            // The request and its stream are WebKit's: both are let go on the window's thread.
            run_on_main_thread([window = std::move(window), job = std::move(job)] {
                if (auto self = window.lock()) self->take_body(*job);
                else finish_taken(job->request.get());
            });
        });
    } catch (const std::system_error&) {
        // No thread to be had: read here, the window waiting meanwhile.
        job->call = read_body(*job);
        take_body(*job);
    }
}

void AppWindow::take_body(BodyJob& job) {
    finish_taken(job.request.get());
    if (job.call) m_memory_release.note_crossing(job.call->at("args").at("text").get_ref<const std::string&>().size());
    m_bulk.arrived(job.ticket, std::move(job.call));
}

void AppWindow::handle_ready_calls() {
    while (!m_calls.empty() && m_calls.front()->parsed) {
        auto queued = std::move(m_calls.front());
        m_calls.pop_front();
        Result<json> parsed = std::move(*queued->parsed);
        auto pending = std::move(queued->pending);
        if (!parsed) {
            pending->answer_error(parsed.error().message);
            continue;
        }
        json call = std::move(*parsed);
        const std::string kind = string_member(call, "kind");
        if (kind == "shell") {
            handle_shell_operation(call, pending->reply.get(), pending->context.get());
            continue;
        }
        if (kind != "command" || !m_dispatcher) {
            pending->answer_error(unreadable_call);
            continue;
        }
        const std::string name = string_member(call, "name");
        json args = call.contains("args") ? std::move(call["args"]) : json::object();
        AnswerRoads roads{
            .reply =
                [window = weak_from_this()](std::shared_ptr<PendingReply> pending, std::string text) {
                    if (auto self = window.lock()) self->m_memory_release.note_crossing(text.size());
                    pending->answer_json(std::move(text));
                },
            .piece =
                [window = weak_from_this()](const std::shared_ptr<PiecedAnswer>& large, std::size_t index, AnswerPiece written) {
                    large->written.emplace(index, std::move(written));
                    auto self = window.lock();
                    while (!large->written.empty() && large->written.begin()->first == large->next_to_send) {
                        AnswerPiece piece = std::move(large->written.extract(large->written.begin()).mapped());
                        ++large->next_to_send;
                        if (!self || !self->m_view || large->refused) {
                            large->refused = true;
                            continue;
                        }
                        if (large->number == 0) large->number = ++self->m_last_answer;
                        self->m_memory_release.note_crossing(piece.text.size());
                        send_piece(self->m_view, large, std::move(piece));
                    }
                    finish_pieced(*large);
                },
        };
        Reply channel([pending, roads = std::move(roads)](CommandResult result) mutable { answer(std::move(pending), std::move(result), roads); });
        if (!m_dispatcher->invoke(name, std::move(args), channel)) channel.send(fail(command_not_found_message(name)));
    }
}

void AppWindow::handle_shell_operation(const json& call, WebKitScriptMessageReply* reply, JSCContext* context) {
    auto pending = std::make_shared<PendingReply>(reply, context);
    const std::string op = string_member(call, "op");
    if (op == "listen" || op == "unlisten") {
        const std::string event = string_member(call, "event");
        int& count = m_listeners[event];
        count = op == "listen" ? count + 1 : std::max(0, count - 1);
        pending->answer_json("null");
        if (event == "app://close-requested" && count > 0) page_back(true);
        return;
    }
    if ((op == "pick_folder" || op == "pick_file") && m_window) {
        const std::string title = string_member(call, "title");
        auto action = op == "pick_folder" ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), m_window, action, "_Select", "_Cancel");
        // A folder picker opens where the user already is (changing a Workfolder's path), else in
        // the home folder: the toolkit's default, the recent files, holds no folder to select.
        if (op == "pick_folder") {
            const std::string start = string_member(call, "start");
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.empty() ? g_get_home_dir() : start.c_str());
        }
        auto* pick = new PendingPick{chooser, pending};
        g_signal_connect(chooser, "response", G_CALLBACK(on_pick_response), pick);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
        return;
    }
    if (op == "clipboard_read") {
        gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text, new std::shared_ptr<PendingReply>(pending));
        return;
    }
    if (op == "clipboard_write") {
        const std::string text = string_member(call, "text");
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
        return pending->answer_json("null");
    }
    if (op == "set_title" && m_window) {
        gtk_window_set_title(m_window, string_member(call, "title").c_str());
        return pending->answer_json("null");
    }
    if (op == "set_theme") {
        const std::string theme = string_member(call, "theme");
        const gboolean dark = theme == "dark" ? TRUE : theme == "light" ? FALSE : m_desktop_prefers_dark;
        GtkSettings* settings = gtk_settings_get_default();
        gboolean current = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
        // Set even to the value it has, the setting has GTK load its theme again: about 15 ms of
        // the window's thread at every start, with the page's first calls waiting behind it.
        if (current != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
        return pending->answer_json("null");
    }
    if (op == "first_output_shown" || op == "tab_usable_shown") {
        const auto& noted = op == "first_output_shown" ? m_config.first_output_shown : m_config.tab_usable_shown;
        if (noted) noted();
        return pending->answer_json("null");
    }
    // Showing, hiding, moving and closing the window are the back end's business.
    pending->answer_error(fmt::format("The page may not use the window operation \"{}\".", op));
}

}  // namespace quorvane
