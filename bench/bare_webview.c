/* The floor under Quorvane's start: a bare GTK window with one WebKitGTK view and nothing else,
 * loading a page from a custom scheme. The page is made up to the sizes given, so that it weighs
 * what Quorvane's page weighs; its script says "ready" through a script message, and then, as
 * Quorvane does on app_ready, the window writes ready.json into BENCH_DATA_DIR and shows itself.
 *
 *   bare_webview HTML_BYTES SCRIPT_BYTES STYLE_BYTES [ROUND_TRIPS [PAYLOAD_BYTES [TEXT]]]
 *
 * With ROUND_TRIPS, the page then makes that many calls to a message handler with reply, one after
 * the other, as plainly as a page can (a JSON string out, a JSON string back, parsed), and then
 * prints the total time its clock saw in milliseconds and the window closes: the floor under a
 * small command's round trip. With PAYLOAD_BYTES, it also carries a text of about that many UTF-8
 * bytes each way, one way at a time, and prints the medians: the floors under a large call and a
 * large answer, each on two roads. Up: the call as the page's JSON in a script message (the
 * handler takes the call's bytes out), and the text POSTed to the scheme as a string, which WebKit
 * sends as UTF-8 (the handler reads the body). Down: the answer as the reply, and as the string
 * argument of a function the window calls in the page ahead of a small reply; the page parses it
 * either way; and in pieces of about a mebibyte, each the argument of its own call, a piece in
 * ASCII as it is and any other as a string literal that the page parses as it comes. The text, up
 * and down, is the page-level benchmark's own line, repeated: with a dash (TEXT "dash", the
 * default) or all in ASCII ("ascii"); the answer is ASCII with \u escapes. All of it is made
 * before the clock starts.
 *
 * Not a channel in WebKitGTK 2.50: a reply holding a typed array over the text's bytes
 * (jsc_value_new_typed_array_with_buffer). WebKit converts it member by member, on the window's
 * thread (100 KB: 0.27 s, 1 MB: 3.4 s, 10 MB: 55 s and 2 GiB), the page gets a plain object that
 * TextDecoder refuses, and the bytes are let go only when the shared script context is dropped,
 * ten seconds after its last use. Call arguments take numbers, strings and dictionaries alone.
 */

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static struct timespec started;
static GtkWidget *window;
static char *page_html, *page_script, *page_style;

/* A text of exactly `size` bytes (or the head alone, when that is longer): the head, then a
 * comment of filler that the engine still has to read. */
static char *padded(const char *head, const char *open, const char *close, size_t size) {
    size_t head_length = strlen(head), frame = strlen(open) + strlen(close);
    if (size < head_length + frame) return g_strdup(head);
    char *text = g_malloc(size + 1);
    size_t fill = size - head_length - frame;
    char *at = stpcpy(stpcpy(text, head), open);
    for (size_t i = 0; i < fill; ++i) at[i] = "abcdefghijklmnopqrstuvwxyz0123456789 "[i % 37];
    strcpy(at + fill, close);
    return text;
}

/* A POSTed body is read whole, as any handler must, and answered with nothing. */
static void take_body(WebKitURISchemeRequest *request) {
    GInputStream *body = webkit_uri_scheme_request_get_http_body(request);
    size_t size = 0, capacity = 1 << 20;
    char *bytes = g_malloc(capacity);
    gsize got = 0;
    while (body && g_input_stream_read_all(body, bytes + size, capacity - size, &got, NULL, NULL) && got > 0) {
        size += got;
        if (size == capacity) bytes = g_realloc(bytes, capacity *= 2);
    }
    g_free(bytes);
    if (body) g_object_unref(body);
    GInputStream *nothing = g_memory_input_stream_new();
    webkit_uri_scheme_request_finish(request, nothing, 0, "text/plain");
    g_object_unref(nothing);
}

static void serve(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    const char *path = webkit_uri_scheme_request_get_path(request);
    if (path && strcmp(path, "/call") == 0) {
        take_body(request);
        return;
    }
    const char *body = page_html, *type = "text/html";
    if (path && strcmp(path, "/app.js") == 0) body = page_script, type = "text/javascript";
    else if (path && strcmp(path, "/app.css") == 0) body = page_style, type = "text/css";
    GInputStream *stream = g_memory_input_stream_new_from_data(body, (gssize)strlen(body), NULL);
    webkit_uri_scheme_request_finish(request, stream, (gint64)strlen(body), type);
    g_object_unref(stream);
}

/* The same durable write as the program's own stores: a temporary file, fsync, rename. */
static void write_marker(const char *name, const char *field, long ms) {
    const char *folder = g_getenv("BENCH_DATA_DIR");
    if (!folder) return;
    char *temporary = g_strdup_printf("%s/.%s.tmp", folder, name);
    char *target = g_build_filename(folder, name, NULL);
    char text[64];
    int length = snprintf(text, sizeof text, "{\n  \"%s\": %ld\n}", field, ms);
    int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, text, (size_t)length) != length || fsync(fd) != 0 || close(fd) != 0 || rename(temporary, target) != 0) {
        fprintf(stderr, "bare_webview: cannot write %s: %s\n", target, strerror(errno));
    }
    g_free(temporary);
    g_free(target);
}

static const char round_trip_script[] =
    "const echo = window.webkit.messageHandlers.echo;"
    "const call = async (name, args) => JSON.parse(await echo.postMessage(JSON.stringify({kind: 'command', name, args})));"
    "const count = Number(new URL(location.href).searchParams.get('n'));"
    "for (let i = 0; i < 50; i++) await call('settings_get', {});"
    "const begin = performance.now();"
    "for (let i = 0; i < count; i++) await call('settings_get', {});"
    "const total = performance.now() - begin;"
    "const size = Number(new URL(location.href).searchParams.get('payload'));"
    "const median = (v) => v.sort((a, b) => a - b)[v.length >> 1];"
    "const up = [], down = [], upPost = [], downCall = [], downPieces = [];"
    "window.__answer = (t) => { window.__answered = t; };"
    "window.__part = (piece, kind) => { window.__parts.push(kind === 'escaped' ? JSON.parse(piece) : piece); };"
    "if (size > 0) {"
    "  const ascii = new URL(location.href).searchParams.get('text') === 'ascii';"
    "  const line = ascii ? 'The quick brown fox - jumps over the lazy dog, 0123456789.\\n' : 'The quick brown fox \\u2014 jumps over the lazy dog, 0123456789.\\n';"
    "  const text = line.repeat(Math.ceil(size / (ascii ? line.length : line.length + 2)));"
    "  for (let i = 0; i < 8; i++) {"
    "    let t = performance.now(); await call('save', {text}); if (i > 0) up.push(performance.now() - t);"
    "    t = performance.now(); await call('open', {}); if (i > 0) down.push(performance.now() - t);"
    "    t = performance.now();"
    "    await fetch('/call', {method: 'POST', body: JSON.stringify({name: 'save'}) + '\\n' + text});"
    "    if (i > 0) upPost.push(performance.now() - t);"
    "    t = performance.now(); await echo.postMessage(JSON.stringify({kind: 'command', name: 'openCall'}));"
    "    JSON.parse(window.__answered); window.__answered = null; if (i > 0) downCall.push(performance.now() - t);"
    "    t = performance.now(); window.__parts = []; await echo.postMessage(JSON.stringify({kind: 'command', name: 'openPieces'}));"
    "    window.__parts.join(''); window.__parts = null; if (i > 0) downPieces.push(performance.now() - t);"
    "  }"
    "}"
    "window.webkit.messageHandlers.bench.postMessage('round-trips ' + total + ' ' + (size > 0 ? [up, down, upPost, downCall, downPieces].map(median).join(' ') : ''));";

/* Says "ready", and "painted" once the first frame after the window is shown is on screen: the
 * task queued from that frame's animation callback runs after its paint. */
static const char ready_script[] =
    "const bench = window.webkit.messageHandlers.bench;"
    "const painted = () => requestAnimationFrame(() => setTimeout(() => bench.postMessage('painted'), 0));"
    "document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') painted(); }, {once: true});"
    "bench.postMessage('ready');";

static GBytes *large_answer, *large_answer_terminated;
/* The answer's text in pieces, each NUL-terminated, with its kind: "text" (as it is) or "escaped". */
static GPtrArray *answer_pieces;
static const char *answer_piece_kind;
static WebKitWebView *bench_view;

struct PendingAnswer {
    WebKitScriptMessageReply *reply;
    JSCContext *context;
};

static void on_answer_called(GObject *view, GAsyncResult *result, gpointer data) {
    struct PendingAnswer *pending = data;
    JSCValue *value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, NULL);
    if (value) g_object_unref(value);
    JSCValue *number = jsc_value_new_number(pending->context, 1);
    webkit_script_message_reply_return_value(pending->reply, number);
    g_object_unref(number);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    g_free(pending);
}

/* Calls the page's function with one piece; the last one's completion replies. */
static void send_piece(struct PendingAnswer *last, guint index) {
    GBytes *piece = g_ptr_array_index(answer_pieces, index);
    GVariantDict arguments;
    g_variant_dict_init(&arguments, NULL);
    g_variant_dict_insert_value(&arguments, "piece", g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, piece, TRUE));
    g_variant_dict_insert(&arguments, "kind", "s", answer_piece_kind);
    GVariant *held = g_variant_ref_sink(g_variant_dict_end(&arguments));
    webkit_web_view_call_async_javascript_function(bench_view, "window.__part(piece, kind);", -1, held, NULL, NULL, NULL,
                                                   last ? on_answer_called : NULL, last);
    g_variant_unref(held);
}

/* A large answer when the call asks to open; otherwise the call's bytes are taken out, as any
 * handler must, and a small answer goes back. */
static gboolean on_echo(WebKitUserContentManager *manager, JSCValue *message, WebKitScriptMessageReply *reply, gpointer data) {
    (void)manager, (void)data;
    gsize size = 0;
    GBytes *call = jsc_value_to_string_as_bytes(message);
    const char *text = g_bytes_get_data(call, &size);
    int open = size > 0 && strstr(text, "\"name\":\"open\"") != NULL;
    int open_call = size > 0 && strstr(text, "\"name\":\"openCall\"") != NULL;
    int open_pieces = size > 0 && strstr(text, "\"name\":\"openPieces\"") != NULL;
    g_bytes_unref(call);
    if (open_pieces && answer_pieces) {
        struct PendingAnswer *pending = g_new0(struct PendingAnswer, 1);
        pending->reply = webkit_script_message_reply_ref(reply);
        pending->context = g_object_ref(jsc_value_get_context(message));
        for (guint i = 0; i < answer_pieces->len; ++i) send_piece(i + 1 == answer_pieces->len ? pending : NULL, i);
        return TRUE;
    }
    if (open_call && large_answer) {
        /* The answer as the string argument of a function called in the page, then a small reply. */
        struct PendingAnswer *pending = g_new0(struct PendingAnswer, 1);
        pending->reply = webkit_script_message_reply_ref(reply);
        pending->context = g_object_ref(jsc_value_get_context(message));
        GVariantDict arguments;
        g_variant_dict_init(&arguments, NULL);
        g_variant_dict_insert_value(&arguments, "t", g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, large_answer_terminated, TRUE));
        /* WebKit never sinks a floating arguments variant: it is held here and let go after the call. */
        GVariant *held = g_variant_ref_sink(g_variant_dict_end(&arguments));
        webkit_web_view_call_async_javascript_function(bench_view, "window.__answer(t);", -1, held, NULL, NULL, NULL, on_answer_called, pending);
        g_variant_unref(held);
        return TRUE;
    }
    JSCValue *value = open && large_answer ? jsc_value_new_string_from_bytes(jsc_value_get_context(message), large_answer)
                                           : jsc_value_new_string(jsc_value_get_context(message), "{\"theme\":\"system\",\"editorFontSize\":14}");
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}


static void on_ready(WebKitUserContentManager *manager, WebKitJavascriptResult *result, gpointer data) {
    (void)manager, (void)data;
    char *said = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    if (g_str_has_prefix(said, "round-trips ")) {
        printf("%s\n", said + strlen("round-trips "));
        fflush(stdout);
        g_free(said);
        gtk_main_quit();
        return;
    }
    int painted = strcmp(said, "painted") == 0;
    g_free(said);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long ms = (now.tv_sec - started.tv_sec) * 1000 + (now.tv_nsec - started.tv_nsec) / 1000000;
    if (painted) {
        write_marker("painted.json", "paintedMs", ms);
        return;
    }
    write_marker("ready.json", "readyMs", ms);
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
}

static gboolean on_signal(gpointer data) {
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
    clock_gettime(CLOCK_MONOTONIC, &started);
    if (argc < 4 || argc > 7) {
        fprintf(stderr, "usage: bare_webview HTML_BYTES SCRIPT_BYTES STYLE_BYTES [ROUND_TRIPS [PAYLOAD_BYTES [TEXT]]]\n");
        return 2;
    }
    const char *round_trips = argc >= 5 ? argv[4] : NULL;
    const char *payload = argc >= 6 ? argv[5] : "0";
    const int ascii = argc == 7 && strcmp(argv[6], "ascii") == 0;
    size_t payload_bytes = strtoul(payload, NULL, 10);
    if (payload_bytes > 0) {
        /* The same line as text and as the inside of a JSON string literal in ASCII. */
        const char *line = ascii ? "The quick brown fox - jumps over the lazy dog, 0123456789.\n"
                                 : "The quick brown fox \xe2\x80\x94 jumps over the lazy dog, 0123456789.\n";
        const char *escaped_line = ascii ? "The quick brown fox - jumps over the lazy dog, 0123456789.\\n"
                                         : "The quick brown fox \\u2014 jumps over the lazy dog, 0123456789.\\n";
        const size_t piece_bytes = 1024 * 1024;
        answer_piece_kind = ascii ? "text" : "escaped";
        answer_pieces = g_ptr_array_new_with_free_func((GDestroyNotify)g_bytes_unref);
        GString *answer = g_string_new("\""), *piece = NULL;
        size_t piece_text = 0;
        for (size_t done = 0; done < payload_bytes; done += strlen(line)) {
            g_string_append(answer, escaped_line);
            if (!piece) piece = g_string_new(ascii ? "" : "\"");
            g_string_append(piece, ascii ? line : escaped_line);
            piece_text += strlen(line);
            if (piece_text >= piece_bytes || done + strlen(line) >= payload_bytes) {
                if (!ascii) g_string_append_c(piece, '"');
                g_string_append_c(piece, '\0');
                g_ptr_array_add(answer_pieces, g_string_free_to_bytes(piece));
                piece = NULL;
                piece_text = 0;
            }
        }
        g_string_append_c(answer, '"');
        /* NUL-terminated, so that the same bytes also serve as a string argument. */
        g_string_append_c(answer, '\0');
        large_answer_terminated = g_string_free_to_bytes(answer);
        large_answer = g_bytes_new_from_bytes(large_answer_terminated, 0, g_bytes_get_size(large_answer_terminated) - 1);
    }
    page_html = padded("<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title>"
                       "<script type=\"module\" src=\"/app.js\"></script><link rel=\"stylesheet\" href=\"/app.css\">"
                       "</head><body><h1>bare</h1></body></html>",
                       "<!--", "-->", strtoul(argv[1], NULL, 10));
    page_script = padded(round_trips ? round_trip_script : ready_script, "/*", "*/",
                         strtoul(argv[2], NULL, 10));
    page_style = padded("body { margin: 0; font-family: sans-serif; }", "/*", "*/", strtoul(argv[3], NULL, 10));

    gdk_set_allowed_backends("x11,*");
    if (!gtk_init_check(NULL, NULL)) {
        fprintf(stderr, "bare_webview: no display\n");
        return 1;
    }
    WebKitWebContext *context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bench", serve, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");

    WebKitUserContentManager *content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_ready), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", NULL);
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), NULL);
    GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
    bench_view = WEBKIT_WEB_VIEW(view);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_unix_signal_add(SIGTERM, on_signal, NULL);
    g_unix_signal_add(SIGINT, on_signal, NULL);

    /* The calls are timed on screen, where Quorvane's are. */
    if (round_trips) gtk_widget_show(window);
    char *start = g_strdup_printf("bench://page/index.html?n=%s&payload=%s&text=%s", round_trips ? round_trips : "0", payload, ascii ? "ascii" : "dash");
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start);
    g_free(start);
    gtk_main();
    return 0;
}
