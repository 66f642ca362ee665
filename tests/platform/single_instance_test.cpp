#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace obx {
namespace {

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstEnds) {
    test::TempEnv env;
    auto first = std::make_unique<SingleInstance>();
    EXPECT_TRUE(first->First());
    EXPECT_FALSE(SingleInstance().First());
    first.reset();
    // The guard file stays behind, as after a crash: it must not block the next start.
    EXPECT_TRUE(std::filesystem::exists(env.root() / "run" / "obx_one_inst_memfile"));
    EXPECT_TRUE(SingleInstance().First());
}

}  // namespace
}  // namespace obx
