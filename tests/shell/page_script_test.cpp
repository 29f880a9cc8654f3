/*
 * Checks that the bridge script made for a page embeds both launch keys as JSON string literals
 * and contains neither "eval(" nor "new Function".
 */
#include "shell/webkitgtk/page_script.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/launch_key.h"

namespace larkspire::shell {
namespace {

TEST(PageScript, carries_the_launch_key_and_no_eval) {
    auto key = LaunchKey::draw();
    auto frame_key = LaunchKey::draw();
    auto script = bridge_page_script(key.text(), frame_key.text());
    EXPECT_NE(script.find(nlohmann::json(frame_key.text()).dump()), std::string::npos);
    EXPECT_NE(script.find(nlohmann::json(key.text()).dump()), std::string::npos);
    EXPECT_EQ(script.find("eval("), std::string::npos);
    EXPECT_EQ(script.find("new Function"), std::string::npos);
}

}  // namespace
}  // namespace larkspire::shell
