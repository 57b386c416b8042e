#pragma once
// Handing things to the desktop: starting a program on the user's behalf and asking the file
// manager to show an item. A program started here is never our child: it runs in a session of
// its own, outlives us, and is not ended with the program or with any terminal.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace quorvane {

// The first executable file called name in the absolute entries of a PATH text (split on ":").
// Relative and empty entries are passed over: they would run whatever the current folder holds.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_variable);

// Starts program with the arguments, each passed as it is (no shell sees them), and does not
// wait for it. Its standard streams are /dev/null, it gets none of our other descriptors, and
// its signals start from the defaults. Fails with the system's error when the program could
// not be run at all.
Result<> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// The address of the user's session bus: the one the environment names, else the socket "bus"
// in the runtime folder when there is one. None when there is no session bus, and never one
// started for the occasion.
std::optional<std::string> session_bus_address();

// Asks the desktop's file manager, over the session bus at the address, to open the folder of
// an item with the item selected. Fails when no file manager takes the request.
Result<> show_in_file_manager(const std::string& bus_address, const std::filesystem::path& item);

}  // namespace quorvane
