// The simulated aircraft: variables by name, number and token, the key
// events that toggle and set them, and the tokens nobody knows.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "aircraft.h"

namespace {

TEST(Aircraft, NamesNumbersAndEvents) {
    const std::pair<const char*, std::optional<uint32_t>> tokens[] = {{"rpm", 390},
                                                                      {"RPM", 390},
                                                                      {"390", 390},
                                                                      {"0x186", 390},
                                                                      {"manifold", 187},
                                                                      {"fuel_flow", 460},
                                                                      {"trim", 318},
                                                                      {"autotrim_input", 309},
                                                                      {"fuel_center_capacity", 290},
                                                                      {"fuel_left_quantity", 304},
                                                                      {"fuel_right_quantity", 303},
                                                                      {"fuel_center_quantity", 305},
                                                                      {"mag_right_engine_r", 169},
                                                                      {"nope", std::nullopt},
                                                                      {"", std::nullopt},
                                                                      {"12x", std::nullopt},
                                                                      {"99999999999", std::nullopt},
                                                                      {"-1", std::nullopt}};
    for (auto [text, token] : tokens) EXPECT_EQ(gb::Aircraft::token_of(text), token) << text;
    for (const auto& [name, token] : gb::Aircraft::names()) {
        EXPECT_EQ(gb::Aircraft::token_of(name), token);
        EXPECT_EQ(gb::Aircraft::name_of(token), name);
    }
    EXPECT_EQ(gb::Aircraft::name_of(7), "7");
    // The capacities are the even tokens 290 to 302.
    for (uint32_t t = 290; t <= 302; t += 2)
        EXPECT_NE(gb::Aircraft::name_of(t).find("capacity"), std::string::npos) << t;

    gb::Aircraft a;
    a.time = 2.5;
    const std::pair<uint32_t, uint32_t> toggles[] = {{0x10189, 133}, {0x10188, 134}, {0x1018F, 168}, {0x1018E, 169}};
    for (auto [event, token] : toggles) {
        EXPECT_EQ(a.get(token), 0.0);
        a.send_event(event, 0, "test");
        EXPECT_EQ(a.get(token), 1.0) << event;
        for (auto [other_event, other] : toggles) EXPECT_EQ(a.get(other), other == token ? 1.0 : 0.0);
        a.send_event(event, 0, "test");
        EXPECT_EQ(a.get(token), 0.0);
    }
    a.send_event(0x100AA, -1234, "test");
    EXPECT_EQ(a.get(318), -1234.0);
    a.send_event(0x12345, 7, "elsewhere");  // unknown: logged only
    EXPECT_EQ(a.get(318), -1234.0);
    ASSERT_EQ(a.events.size(), 10u);
    EXPECT_EQ(a.events.back().event, 0x12345u);
    EXPECT_EQ(a.events.back().time, 2.5);
    EXPECT_EQ(a.events.back().source, "elsewhere");
    EXPECT_FALSE(a.known(4242));
    EXPECT_EQ(a.get(4242), 0.0);
    EXPECT_EQ(a.unknown_tokens(), (std::set<uint32_t>{4242}));
}

}  // namespace
