#pragma once
// A program on a pseudo terminal: the terminal's master side in the roles the terminal uses it
// for, each its own descriptor, so that closing one never frees a number another thread reads.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace quorvane {

struct PtySize {
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
};

struct PtySpawn {
    std::vector<std::string> argv;  // argv[0] is the program's path; nothing is ever quoted
    std::filesystem::path working_folder;
    PtySize size;
    std::vector<std::string> environment;  // entries ("NAME=value") added to ours
};

struct PtyChild {
    std::uint32_t pid = 0;
    UniqueFd process;  // a handle on the process that survives its id being reused
    UniqueFd console;  // for size changes
    UniqueFd input;    // written by the terminal's writer
    UniqueFd output;   // read by the terminal's reader
};

// Starts the program in a session of its own with the pseudo terminal as its controlling
// terminal, TERM=xterm-256color, the entries asked for and the rest of our environment. A program that cannot be
// started fails here, with the errno of its exec. Call it from a thread that lives as long as
// the program runs: the child is told to die with the thread that started it.
Result<PtyChild> spawn_on_pty(const PtySpawn& spawn);

Result<> set_pty_size(int console, PtySize size);

// Whether the program side reads whole lines (canonical mode): then no program reads a terminal's
// answer as it comes, and the next line read starts with it. False when the mode can't be read.
bool pty_in_line_mode(int console);

}  // namespace quorvane
