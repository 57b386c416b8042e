#pragma once
// What the back end asks of the window shell: the window "main", placement, exit, and events.
// The desktop implementation lives with the window; tests use a double.

#include <filesystem>

#include "base/events.hpp"
#include "platform/error.hpp"

namespace quorvane {

class WindowShell : public EventSink {
public:
    // Whether the window "main" exists (it is gone once the window shell has closed it).
    virtual bool main_window_exists() = 0;

    // Makes the window visible; the error is the window shell's own text.
    virtual Result<> show_main_window() = 0;

    // Gives the window the keyboard focus; the error is the window shell's own text.
    virtual Result<> focus_main_window() = 0;

    // Saves the window's placement into the data folder.
    virtual void save_window_state(const std::filesystem::path& data_folder) = 0;

    // Asks the event loop to end, the process then exiting with this code. Never waits.
    virtual void request_exit(int code) = 0;
};

}  // namespace quorvane
