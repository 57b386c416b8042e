#pragma once
// One look at every process on the system: who it is, who started it and what it runs. The
// busy check of terminals walks this list to find what a shell still has running.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace quorvane {

struct ProcessEntry {
    // The executable's file name as the system has it.
    std::string name;
    std::uint32_t pid = 0;
    // The parent as the system reports it; it may be stale or point back into a cycle.
    std::uint32_t parent = 0;
    // The first argument after the program, read only for processes named "dotnet" (reading every
    // command line would cost a file per process): it tells PowerShell's own host, which runs
    // "pwsh.dll", from a program the user started with dotnet. Empty otherwise.
    std::string first_argument;
    bool operator==(const ProcessEntry&) const = default;
};

// The ids of the processes running at one moment, in the order the system lists them.
Result<std::vector<std::uint32_t>> running_process_ids();

// A process's command line, the program's own name first. Fails when the process is gone.
Result<std::vector<std::string>> process_command_line(std::uint32_t pid);

// Every process at one moment, in the order the system lists them. Processes that end while the
// list is read are left out; only a failure to list the processes at all is an error.
Result<std::vector<ProcessEntry>> snapshot_processes();

// The processes one process started and has not reaped yet, ended ones waiting to be reaped
// included, at one moment; empty when the process is gone. Cheaper than a snapshot: only its own
// entries in /proc are read.
std::vector<ProcessEntry> child_processes(std::uint32_t pid);

}  // namespace quorvane
