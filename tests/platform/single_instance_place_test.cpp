#include <gtest/gtest.h>

#include "platform/single_instance.hpp"

namespace quorvane {
namespace {

// Beside the lock whatever the length of its path: every start, whatever its environment, looks
// for the socket where the lock is.
TEST(InstancePlace, TheSocketGoesBesideTheLockWhateverTheLengthOfItsPath) {
    for (const std::filesystem::path& run : {std::filesystem::path("/home/ann/.local/share/Quorvane/run"),
                                            std::filesystem::path("/home") / std::string(120, 'd') / "run"}) {
        EXPECT_EQ(choose_instance_place(run), (InstancePlace{run / "instance.lock", run / "instance.sock"})) << run;
    }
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
