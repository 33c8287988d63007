// The simulated aircraft: variables by name, number and token, the key
// events that toggle and set them, and the tokens nobody knows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>

#include "aircraft.h"

namespace {

TEST(Aircraft, NamesNumbersAndEvents) {
    // A token may be given by name in either case, in decimal or in hex (0x186 = 1*256 + 8*16 + 6
    // = 390). Text that is empty, has trailing letters, carries a minus sign or exceeds 32 bits
    // (4294967295) yields no token.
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
    // The round trip holds only while each token has a single name in the list: a second name for
    // one token would fail the name_of check.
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
        // Only the token just toggled may be on; the second send below turns it off again, so the
        // next pair also starts with all four at 0.
        for (auto [other_event, other] : toggles) EXPECT_EQ(a.get(other), other == token ? 1.0 : 0.0);
        a.send_event(event, 0, "test");
        EXPECT_EQ(a.get(token), 0.0);
    }
    // The parameter is signed: it must arrive as -1234, not wrapped to 4294966062.
    a.send_event(0x100AA, -1234, "test");
    EXPECT_EQ(a.get(318), -1234.0);
    a.send_event(0x12345, 7, "elsewhere");  // unknown: logged only
    EXPECT_EQ(a.get(318), -1234.0);
    // Four toggles sent twice, one trim event and one unknown event make 8 + 1 + 1 = 10. A wrong
    // count ends the test here, since back() needs a non-empty log.
    ASSERT_EQ(a.events.size(), 10u);
    EXPECT_EQ(a.events.back().event, 0x12345u);
    EXPECT_EQ(a.events.back().time, 2.5);
    EXPECT_EQ(a.events.back().source, "elsewhere");
    EXPECT_FALSE(a.known(4242));
    EXPECT_EQ(a.get(4242), 0.0);
    // The set must match exactly: the tokens read earlier are absent, and so is the unknown event
    // number 0x12345.
    EXPECT_EQ(a.unknown_tokens(), (std::set<uint32_t>{4242}));
}

// A dial-unit name is held to the range the table gives it, to the last
// bit: its ends pass without a word and set the stops. Where the dial unit
// is a plain multiple of the host's, that range is the host range in it.
TEST(Aircraft, DialUnitsHoldTheirOwnRangeExactly) {
    const gb::Aircraft fresh;
    int dials = 0;
    for (const gb::VariableName& v : gb::variables()) {
        if (!v.dial_unit) continue;
        SCOPED_TRACE(v.name);
        ++dials;
        const gb::Setting s{.token = v.token, .name = &v};
        ASSERT_EQ(fresh.limits(s), std::pair(v.low, v.high));
        const gb::VariableName& host = *gb::find_variable(v.other);
        if (v.of.empty()) {
            // The tolerance is relative, so a host limit of 0 demands a product of exactly 0.
            EXPECT_NEAR(v.low * v.factor, host.low, 1e-9 * std::abs(host.low));
            EXPECT_NEAR(v.high * v.factor, host.high, 1e-9 * std::abs(host.high));
        }
        for (const double end : {v.low, v.high}) {
            gb::Aircraft a;
            a.set_named(v.name, end);
            // Relative above 1 and absolute below: an end of 5000 may be off by 5e-9, one of 0.5
            // by 1e-12.
            EXPECT_NEAR(a.value_in(v), end, 1e-12 * std::max(1.0, std::abs(end)));
            if (v.of.empty()) {
                // No tolerance here: the host value must be the table's own limit, not a product
                // such as v.low * v.factor that may differ in its last bit.
                EXPECT_EQ(a.value(v.token), end == v.low ? host.low : host.high);
            }
        }
    }
    // Without this, a table with no dial units would skip the loop body and pass.
    EXPECT_GT(dials, 0);
}

}  // namespace
