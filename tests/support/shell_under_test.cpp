/*
 * Decides once per test process which pwsh the terminal tests run: the one installed among the
 * test tools, or the one kept in the test fixtures where no .NET SDK is to be had, and otherwise a
 * failure.
 */
#include "support/shell_under_test.hpp"

#include <iostream>

#include "platform/env.hpp"
#include "platform/launch.hpp"

namespace quorvane::testing {

namespace {

Result<ShellUnderTest> choose() {
    const std::filesystem::path tools(QUORVANE_TEST_TOOLS);
    const std::filesystem::path real = tools / "pwsh";
    // An installed pwsh wins even where the no-SDK note lies beside it.
    if (std::filesystem::exists(real)) return ShellUnderTest{real, true};
    // Setup leaves this note where it found no .NET SDK; without it, dotnet means setup is due.
    const bool setup_found_no_sdk = std::filesystem::exists(tools.parent_path() / "no-dotnet-sdk");
    // dotnet on PATH with no note means setup could install PowerShell but has not, so the tests
    // fail here instead of quietly using the fixtures' pwsh.
    if (!setup_found_no_sdk && find_program("dotnet", get_env("PATH").value_or(""))) {
        return fail("the .NET SDK is here but PowerShell 7 is not installed in " + real.parent_path().string() + ": run scripts/setup");
    }
    return ShellUnderTest{std::filesystem::path(QUORVANE_TEST_FIXTURES) / "pwsh", false};
}

}  // namespace

Result<ShellUnderTest> shell_under_test() {
    // A function-local static runs choose and prints its line only on the first call; every later
    // call answers the same result, a failure included.
    static const Result<ShellUnderTest> chosen = [] {
        auto shell = choose();
        if (shell) {
            std::cerr << (shell->real ? "terminal tests: the real PowerShell 7, " : "terminal tests: no .NET SDK, the stand-in pwsh, ")
                      << shell->pwsh.string() << "\n";
        }
        return shell;
    }();
    return chosen;
}

}  // namespace quorvane::testing
