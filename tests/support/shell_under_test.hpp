#pragma once
// Which PowerShell the terminals' tests run: the real PowerShell 7 that scripts/setup installs
// into the checkout's .tools/bin (its pwsh puts the Claude Code installed beside it first on
// PATH), or, on a machine without the .NET SDK, the stand-in in tests/fixtures.

#include <filesystem>
#include <string>

#include "platform/error.hpp"

namespace quorvane::testing {

struct ShellUnderTest {
    std::filesystem::path pwsh;
    bool real = false;
};

// The real one when it is installed; the stand-in only where setup found no .NET SDK to install
// it (or, before any setup, where there is no dotnet); otherwise a failure telling to run
// scripts/setup. Says once, on standard error, which it is.
Result<ShellUnderTest> shell_under_test();

}  // namespace quorvane::testing
