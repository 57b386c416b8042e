#include <gtest/gtest.h>

#include "platform/single_instance.hpp"

namespace quorvane {
namespace {

TEST(InstancePlace, TheSocketGoesBesideTheLockUnlessItsPathIsTooLong) {
    const std::filesystem::path runtime = "/run/user/1000";
    const std::filesystem::path short_run = "/home/ann/.local/share/Quorvane/run";
    EXPECT_EQ(choose_instance_place(short_run, runtime), (InstancePlace{short_run / "instance.lock", short_run / "instance.sock"}));
    EXPECT_EQ(choose_instance_place(short_run, std::nullopt), (InstancePlace{short_run / "instance.lock", short_run / "instance.sock"}));

    const std::filesystem::path long_run = std::filesystem::path("/home") / std::string(120, 'd') / "run";
    const auto elsewhere = choose_instance_place(long_run, runtime);
    EXPECT_EQ(elsewhere.lock, long_run / "instance.lock");
    ASSERT_TRUE(elsewhere.socket);
    EXPECT_EQ(elsewhere.socket->parent_path(), runtime / "quorvane");
    EXPECT_EQ(choose_instance_place(long_run, runtime), elsewhere) << "the same data folder meets at the same socket";
    EXPECT_NE(choose_instance_place(long_run / "other", runtime).socket, elsewhere.socket) << "another data folder does not";
    EXPECT_EQ(choose_instance_place(long_run, std::nullopt).socket, std::nullopt);
    EXPECT_EQ(choose_instance_place(long_run, std::filesystem::path("/") / std::string(110, 'r')).socket, std::nullopt);
}

TEST(InstancePlace, AKnockAsksForFocusInOneLine) {
    const std::pair<const char*, KnockRequest> cases[] = {
        {"", KnockRequest::pending},          {"fo", KnockRequest::pending},       {"focus", KnockRequest::pending},
        {"focus\n", KnockRequest::focus},     {"focus\nx", KnockRequest::invalid}, {"Focus\n", KnockRequest::invalid},
        {"quit\n", KnockRequest::invalid},    {"focu\n", KnockRequest::invalid},
    };
    for (const auto& [received, expected] : cases) EXPECT_EQ(parse_knock(received), expected) << received;
}

}  // namespace
}  // namespace quorvane
