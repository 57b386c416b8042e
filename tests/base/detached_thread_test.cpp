#include "base/detached_thread.hpp"

#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include <fmt/core.h>

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

// The thread has written its line once the log holds it; it gets a few seconds to do so.
std::vector<std::string> wait_for_log_lines(const std::string& token) {
    std::vector<std::string> lines;
    testing::eventually(
        [&] {
            lines = testing::log_lines_containing(token);
            return !lines.empty();
        },
        std::chrono::seconds(5));
    return lines;
}

TEST(DetachedThread, WhatEscapesIsLoggedAndTheProgramGoesOn) {
    // The log outlives this process; the token keeps an earlier run's lines out.
    const std::string token = fmt::format("escape{}", ::getpid());
    start_detached_thread(token + " job", [](std::string reason) { throw std::runtime_error(reason); }, std::string("out of luck"));
    start_detached_thread(token + " odd job", [] { throw 42; });
    auto lines = wait_for_log_lines(token + " odd job");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" ERROR " + token + " odd job failed: unknown error")) << lines[0];
    // The two threads write in whichever order they run.
    lines = wait_for_log_lines(token + " job");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" ERROR " + token + " job failed: out of luck")) << lines[0];
}

TEST(DetachedThread, TakesArgumentsThatCanOnlyBeMoved) {
    std::promise<int> result;
    auto answer = result.get_future();
    start_detached_thread("moving", [](std::unique_ptr<int> value, std::promise<int> out) { out.set_value(*value); }, std::make_unique<int>(7),
                          std::move(result));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(answer.get(), 7);
}

}  // namespace
}  // namespace quorvane
