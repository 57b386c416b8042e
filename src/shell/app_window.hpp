#pragma once
// The window "main": a GTK window whose whole content is a web view showing the app's page,
// and the bridge between that page and the back end. Everything here runs on the window's
// thread, except emit() and withdraw_output(), which may be called from any thread.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/window_placement.hpp"
#include "base/dispatcher.hpp"
#include "base/window_shell.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "shell/bulk_calls.hpp"
#include "shell/event_queue.hpp"
#include "shell/memory_release.hpp"
#include "shell/page_server.hpp"

namespace quorvane {

struct WindowConfig {
    PageSource pages;
    std::string content_security_policy;
    std::string start_uri = app_start_uri;
    // A page that never says it is ready must not leave an invisible, unclosable program.
    std::chrono::seconds ready_timeout{10};
    // Lets a WebDriver session drive the page. WebKit then serves automation on the inspector
    // port the driver names, so only an explicit switch turns it on.
    bool automation = false;
    // Draw the page in software, without composited OpenGL drawing or WebGL (a machine without a
    // GPU render node: see has_gpu_render_node). xterm.js then draws with its DOM renderer.
    bool software_drawing = false;
    // Measurement runs only: the page says that its first terminal output is on screen.
    std::function<void()> first_output_shown;
    // Measurement runs only: the page says that the restored active tab is usable on screen.
    std::function<void()> tab_usable_shown;
};

struct BodyJob;

class AppWindow final : public WindowShell, public std::enable_shared_from_this<AppWindow> {
public:
    // Creates the hidden window, centred, 1400 x 900, never smaller than 900 x 560. GTK must be
    // initialised.
    static std::shared_ptr<AppWindow> create(WindowConfig config);
    ~AppWindow() override;

    // The dispatcher that serves the page's commands; set once, before the event loop runs.
    void set_dispatcher(Dispatcher* dispatcher) { m_dispatcher = dispatcher; }

    // Where the window's own messages for the user go: the page shows them when it starts (the
    // notices of app_info). Set once, before the event loop runs.
    void set_notices(std::function<void(std::string)> tell_user) { m_tell_user = std::move(tell_user); }

    // Brings the window back to its saved placement, still hidden.
    void restore_placement(const std::filesystem::path& data_folder);

    // Starts loading the page.
    void load();

    // A later start asked for the window: out of the minimized state (shown, if still hidden)
    // and focused.
    void bring_forward();

    // Takes the window off the screen while the program finishes its work before ending.
    void hide();

    GtkWindow* native_window() const { return m_window; }
    int exit_code() const { return m_exit_code; }
    bool exit_requested() const { return m_exit_requested; }

    // WindowShell
    Result<> emit(std::string_view name, nlohmann::ordered_json payload) override;
    void withdraw_output(std::string_view terminal_id) override;
    bool main_window_exists() override { return m_window != nullptr; }
    Result<> show_main_window() override;
    Result<> focus_main_window() override;
    void save_window_state(const std::filesystem::path& data_folder) override;
    void request_exit(int code) override;

private:
    explicit AppWindow(WindowConfig config) : m_config(std::move(config)) {}
    void build();
    void set_icon_from_logo();
    void place_as_saved(const std::filesystem::path& data_folder);

    struct QueuedCall;
    void handle_message(JSCValue* message, WebKitScriptMessageReply* reply);
    bool take_bulk_message(const std::shared_ptr<QueuedCall>& call);
    void receive_bulk_body(WebKitURISchemeRequest* request);
    void take_body(BodyJob& job);
    bool shows_app_page() const;
    void handle_ready_calls();
    void handle_shell_operation(const nlohmann::json& message, WebKitScriptMessageReply* reply, JSCContext* context);
    void deliver_event(OutgoingEvent event, std::function<void(const GError*)> done);
    void schedule_delivery();
    void deliver_queued();
    void batch_taken_in();
    void close_requested();
    void page_back(bool listening);
    std::vector<WorkArea> work_areas() const;
    void show_unready(const std::string& why);

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean on_ready_timeout(gpointer self);
    static gboolean on_reload_timeout(gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);

    WindowConfig m_config;
    GObjectPtr<WebKitWebContext> m_web_context;
    GtkWindow* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    Dispatcher* m_dispatcher = nullptr;
    std::function<void(std::string)> m_tell_user;
    // How many page listeners each event name has: a close request nobody listens to ends the
    // program instead of being swallowed.
    std::map<std::string, int> m_listeners;
    // The page's calls in the order it sent them. A large one is parsed on a thread of its own,
    // so the window keeps taking input meanwhile; the calls behind it wait for it.
    std::deque<std::shared_ptr<QueuedCall>> m_calls;
    // Bulk calls whose place in m_calls waits for their body, or whose body waits for its place.
    BulkCalls m_bulk;
    // Numbers the large answers that reach the page by a function call rather than a reply.
    std::uint64_t m_last_answer = 0;
    bool m_shown = false;
    bool m_exit_requested = false;
    int m_exit_code = 0;
    guint m_ready_timer = 0;
    // While the page is loaded again after its process ended, until it listens for close
    // requests: a close asked for meanwhile waits for it, so that it still asks about running
    // programs. The timer gives up on a page that never listens.
    bool m_reloading = false;
    bool m_close_waiting = false;
    guint m_reload_timer = 0;
    // Events from any thread wait here for the window's thread. One batch at a time is with the
    // page, and batches leave at most once a frame: a flooding terminal then costs the page one
    // event a frame, and neither this thread nor the page's process gathers a backlog of calls.
    std::mutex m_events_mutex;
    EventQueue m_events;
    bool m_delivery_scheduled = false;
    // Main thread only: the calls of the batch still with the page, and when that batch left.
    int m_events_in_flight = 0;
    // Counts the page's ends: answers for a batch of an earlier page are not waited for.
    unsigned m_batch_generation = 0;
    std::chrono::steady_clock::time_point m_last_batch{};
    // What the desktop asked for before the page chose a theme: "system" returns to it.
    gboolean m_desktop_prefers_dark = FALSE;
    MemoryRelease m_memory_release;
};

}  // namespace quorvane
