// gaugebench serve without the network: the pictures sent as changed
// rectangles, a module alone drawn as render draws it, reload from the
// private copies, and a scenario played live and started over.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>

#include "files.h"
#include "harness.h"
#include "png.h"
#include "process.h"
#include "program.h"
#include "serve/frames.h"
#include "serve/messages.h"
#include "serve/session.h"
#include "text.h"

using namespace test;

namespace {

uint16_t u16(const std::vector<uint8_t>& m, size_t at) { return uint16_t(m[at] | m[at + 1] << 8); }

// Applies a frame message to what a page holds; the rectangles it carried.
std::vector<gb::Box> apply_frame(const std::vector<uint8_t>& m, gb::Canvas& page) {
    EXPECT_GE(m.size(), 24u);
    EXPECT_EQ(uint32_t(u16(m, 0) | u16(m, 2) << 16), gb::frame_magic);
    const int width = u16(m, 16), height = u16(m, 18), count = u16(m, 20);
    if (page.width != width || page.height != height) page = gb::Canvas(width, height);
    std::vector<gb::Box> boxes;
    size_t at = 24;
    for (int i = 0; i < count; ++i) {
        gb::Box b{u16(m, at), u16(m, at + 2), u16(m, at + 4), u16(m, at + 6)};
        at += 8;
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x, at += 4)
                page.at(b.x + x, b.y + y) = {m[at], m[at + 1], m[at + 2], m[at + 3]};
        boxes.push_back(b);
    }
    EXPECT_EQ(at, m.size());
    return boxes;
}

bool same(const gb::Canvas& a, const gb::Canvas& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

std::string temp_folder() {
    char dir[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    GetTempFileNameA(dir, "gbs", 0, name);
    DeleteFileA(name);
    CreateDirectoryA(name, nullptr);
    return name;
}

void copy(const std::string& from, const std::string& to) {
    // Beside the target, then renamed over it, as a build replaces a file.
    const std::string temp = to + ".new";
    ASSERT_TRUE(CopyFileA(from.c_str(), temp.c_str(), FALSE)) << from;
    ASSERT_TRUE(MoveFileExA(temp.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) << to;
    // Written now, as a build writes it (a copy keeps the original's time).
    HANDLE h = CreateFileA(to.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    SetFileTime(h, nullptr, nullptr, &now);
    CloseHandle(h);
}

// Polls the session's file watch until it reloads (at most two seconds).
std::optional<nlohmann::json> reload(gb::Session& s) {
    for (int i = 0; i < 40; ++i) {
        if (auto m = s.poll_files()) return m;
        Sleep(50);
    }
    return std::nullopt;
}

}  // namespace

TEST(ServeFrames, SendOnlyWhatChangedWithinTheRegionsAndRebuildThePicture) {
    gb::Canvas picture(40, 30, {10, 20, 30, 255});
    const std::vector<gb::Box> regions = {{0, 0, 20, 30}, {20, 0, 20, 30}};
    gb::FrameEncoder encoder;
    gb::Canvas page;

    auto boxes = apply_frame(encoder.encode(picture, regions, 1, 0.05), page);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].width, 40);
    EXPECT_TRUE(same(page, picture));

    EXPECT_TRUE(apply_frame(encoder.encode(picture, regions, 2, 0.1), page).empty()) << "nothing changed, nothing sent";

    picture.at(3, 4) = {255, 0, 0, 255};
    picture.at(7, 9) = {0, 255, 0, 255};
    picture.at(25, 29) = {0, 0, 255, 128};
    boxes = apply_frame(encoder.encode(picture, regions, 3, 0.15), page);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ((std::vector<int>{boxes[0].x, boxes[0].y, boxes[0].width, boxes[0].height}),
              (std::vector<int>{3, 4, 5, 6}));
    EXPECT_EQ((std::vector<int>{boxes[1].x, boxes[1].y, boxes[1].width, boxes[1].height}),
              (std::vector<int>{25, 29, 1, 1}));
    EXPECT_TRUE(same(page, picture));

    encoder.forget();
    boxes = apply_frame(encoder.encode(picture, regions, 4, 0.2), page);
    ASSERT_EQ(boxes.size(), 1u) << "after forget() the whole picture goes again";
    EXPECT_EQ(boxes[0].width * boxes[0].height, 40 * 30);
}

TEST(ServeSession, AModuleAloneIsDrawnAsRenderDrawsIt) {
    const std::string out = temp_folder() + "\\render.png";
    const Ran r = run_gaugebench("render zerpm1 --set rpm=2450 --updates 40 -o \"" + out + "\"");
    ASSERT_EQ(r.status, 0u) << r.output();

    std::string error;
    auto setting = gb::Aircraft::parse_setting("rpm=2450", &error);
    ASSERT_TRUE(setting) << error;
    gb::Session s({gau_path("zerpm1"), {GAUGES_DIR}, 0, 18.0, "", {*setting}});
    ASSERT_TRUE(s.open(&error)) << error;
    for (int i = 0; i < 40; ++i) s.tick();
    const auto png = gb::encode_png(s.picture());
    ASSERT_TRUE(png);
    EXPECT_EQ(*png, gb::read_file(out).value_or(std::vector<uint8_t>{})) << "the same pixels make the same PNG bytes";
}

TEST(ServeSession, ReloadsAReplacedModuleKeepingValuesAndKeepsTheLastGoodOneWhenItBreaks) {
    const std::string folder = temp_folder(), module = folder + "\\zerpm1.gau";
    copy(gau_path("zerpm1"), module);
    gb::Session s({module, {GAUGES_DIR}, 0, 18.0});
    std::string error;
    ASSERT_TRUE(s.open(&error)) << error;
    s.tick();
    EXPECT_TRUE(s.set_value("rpm", 5000).has_value()) << "out of range is refused";
    EXPECT_FALSE(s.set_value("rpm", 1500).has_value());
    for (int i = 0; i < 30; ++i) s.tick();
    const gb::Canvas at_1500 = s.picture();
    const uint64_t generation = s.generation();

    // The loaded copy leaves the original free to be replaced.
    Sleep(20);
    copy(gau_path("zerpm1"), module);
    auto m = reload(s);
    ASSERT_TRUE(m);
    EXPECT_TRUE((*m)["ok"].get<bool>()) << m->dump();
    EXPECT_GT(s.generation(), generation);
    EXPECT_EQ(s.state(true)["values"]["rpm"], 1500.0);
    for (int i = 0; i < 30; ++i) s.tick();
    EXPECT_TRUE(same(s.picture(), at_1500));

    {
        std::ofstream broken(module, std::ios::binary | std::ios::trunc);
        broken << "MZ, but nothing more";
    }
    m = reload(s);
    ASSERT_TRUE(m);
    EXPECT_FALSE((*m)["ok"].get<bool>());
    EXPECT_NE((*m)["message"].get<std::string>().find("zerpm1.gau"), std::string::npos) << m->dump();
    EXPECT_NE((*m)["message"].get<std::string>().find(module), std::string::npos)
        << "named as the user's file, not the copy";
    s.tick();
    EXPECT_TRUE(same(s.picture(), at_1500)) << "the last good module goes on";
    ASSERT_FALSE(s.set_value("rpm", 2500).has_value());
    for (int i = 0; i < 30; ++i) s.tick();
    EXPECT_FALSE(same(s.picture(), at_1500)) << "and is still served: its needle follows the value";
    const auto problems = s.state(true)["problems"];
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems.back()["level"], "fault");
}

TEST(ServeSession, AModuleThatFaultsAfterAReloadIsShownCrossedOutWithWhereItFaulted) {
    const std::string folder = temp_folder(), module = folder + "\\dial.gau";
    copy(std::string(FIXTURES_DIR) + "/sound.gau", module);
    gb::Session s({module, {GAUGES_DIR}, 0, 18.0});
    std::string error;
    ASSERT_TRUE(s.open(&error)) << error;
    for (int i = 0; i < 5; ++i) s.tick();
    const gb::Canvas sound = s.picture();
    EXPECT_TRUE(s.state(true)["problems"].empty());

    copy(std::string(FIXTURES_DIR) + "/null_read.gau", module);
    auto m = reload(s);
    ASSERT_TRUE(m);
    EXPECT_TRUE((*m)["ok"].get<bool>()) << m->dump();
    for (int i = 0; i < 5; ++i) s.tick();
    const auto problems = s.state(true)["problems"];
    ASSERT_EQ(problems.size(), 1u) << problems.dump();
    const std::string line = problems[0]["text"];
    EXPECT_NE(line.find("dial.gau: update: value callback of element 1: access violation"), std::string::npos) << line;
    EXPECT_EQ(line.find("gaugebench-serve-"), std::string::npos) << "named as the user's file, not the copy: " << line;
    EXPECT_FALSE(same(s.picture(), sound)) << "drawn crossed out";
    EXPECT_EQ(s.picture().width, sound.width);

    copy(std::string(FIXTURES_DIR) + "/sound.gau", module);
    m = reload(s);
    ASSERT_TRUE(m);
    for (int i = 0; i < 5; ++i) s.tick();
    EXPECT_TRUE(same(s.picture(), sound)) << "a fixed module is shown again";
    EXPECT_TRUE(s.state(true)["problems"].empty());
}

// What a module does wrong as it is let go (a service called from its
// deinit routine): a reload that replaces it says so in the page's problems
// and the log, in the words the batch commands use, naming the user's file;
// at the end, finish() says it, and nothing of the modules runs after.
TEST(ServeSession, WhatAModuleDoesWrongAsItIsLetGoIsSaid) {
    const std::string folder = temp_folder(), module = folder + "\\dial.gau";
    const std::string misbehaving = std::string(FIXTURES_DIR) + "/service_in_deinit.gau",
                      sound = std::string(FIXTURES_DIR) + "/sound.gau";
    const std::string line =
        "dial.gau: module deinit called ElementListKill, which was not carried out; it calls no service";
    std::string error;
    copy(misbehaving, module);
    {
        gb::Session s({module, {GAUGES_DIR}, 0, 18.0});
        ASSERT_TRUE(s.open(&error)) << error;
        for (int i = 0; i < 3; ++i) s.tick();
        EXPECT_TRUE(s.state(true)["problems"].empty());
        s.state(false);  // the log so far

        copy(sound, module);
        auto m = reload(s);
        ASSERT_TRUE(m);
        EXPECT_TRUE((*m)["ok"].get<bool>()) << m->dump();
        const auto state = s.state(false);
        EXPECT_EQ(state["problems"], nlohmann::json::parse(R"([{"level": "fault", "text": ")" + line + R"("}])"))
            << state.dump();
        const auto log = state.value("log", nlohmann::json::array());
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const auto& e) {
            return e["kind"] == "fault" && e["text"] == line;
        })) << log.dump();
        EXPECT_TRUE(s.finish().empty()) << "the sound module lets go cleanly";
    }
    copy(misbehaving, module);
    gb::Session s({module, {GAUGES_DIR}, 0, 18.0});
    ASSERT_TRUE(s.open(&error)) << error;
    s.tick();
    EXPECT_EQ(s.finish(), std::vector<std::string>{line});
    EXPECT_TRUE(s.finish().empty()) << "said once: nothing of the modules runs after";
}

TEST(ServeSession, AScenarioPlaysUpdateByUpdateAndStartsOverWhenMovedBack) {
    gb::Session s({gau_path("zerpm1"), {GAUGES_DIR}, 0, 18.0});
    std::string error;
    ASSERT_TRUE(s.open(&error)) << error;
    s.tick();
    const std::string text = R"({"panel": "none.cfg", "steps": [
        {"note": "up", "set": {"rpm": 100}, "updates": 2},
        {"ramp": {"rpm": [1000, 2000]}, "updates": 10}]})";
    // Every log entry, as the pages get them with the states.
    std::vector<nlohmann::json> log;
    const auto take = [&](nlohmann::json st) {
        for (const auto& e : st.value("log", nlohmann::json::array())) log.push_back(e);
        return st;
    };
    take(s.state(false));
    ASSERT_FALSE(s.load_scenario("up.json", text).has_value());
    auto state = take(s.state(false));
    EXPECT_EQ(state["scenario"]["total"], 12);
    EXPECT_EQ(state["scenario"]["position"], 0);
    EXPECT_FALSE(s.play_scenario(true).has_value());
    for (int i = 0; i < 7; ++i) s.tick();
    state = take(s.state(false));
    EXPECT_EQ(state["scenario"]["position"], 7);
    EXPECT_EQ(state["values"]["rpm"], 1500.0) << "five of the ramp's ten updates";
    for (int i = 0; i < 10; ++i) s.tick();
    state = take(s.state(false));
    EXPECT_EQ(state["scenario"]["position"], 12);
    EXPECT_FALSE(state["scenario"]["playing"].get<bool>()) << "it stops at its end";
    EXPECT_EQ(state["values"]["rpm"], 2000.0);

    ASSERT_FALSE(s.seek(1).has_value());
    state = take(s.state(false));
    EXPECT_EQ(state["scenario"]["position"], 1);
    EXPECT_EQ(state["values"]["rpm"], 100.0);
    EXPECT_TRUE(s.seek(13).has_value()) << "beyond the end is refused";
    take(s.state(false));

    // Host times run forward in the log, but where the scenario starts over
    // (loaded, and moved back), which the log says at time 0.
    int restarts = 0;
    for (size_t i = 1; i < log.size(); ++i) {
        SCOPED_TRACE(log[i].dump());
        const bool restart = log[i]["text"].get<std::string>().find("starts over") != std::string::npos;
        if (restart) {
            ++restarts;
            EXPECT_EQ(log[i]["time"], 0.0);
        } else {
            EXPECT_GE(log[i]["time"].get<double>(), log[i - 1]["time"].get<double>());
        }
    }
    EXPECT_EQ(restarts, 2);

    // Refusals name the scenario as the page gave it.
    const auto refused = s.load_scenario(
        "bad.json", R"({"panel": "x", "steps": [{"click": {"gauge": "zemags", "x": 1, "y": 1}, "updates": 1}]})");
    ASSERT_TRUE(refused) << "a click on a gauge not shown is refused";
    EXPECT_EQ(refused->rfind("bad.json: steps[0].click.gauge: ", 0), 0u) << *refused;
    const auto unfinished = s.load_scenario("unfinished.json", R"({"panel": "x", "steps": [)");
    ASSERT_TRUE(unfinished);
    EXPECT_EQ(unfinished->rfind("unfinished.json:1:", 0), 0u) << *unfinished;
}

// Text reaches the page as it can be read: control characters, those that
// turn or hide text and bytes that are not UTF-8 escaped, wherever a string
// sits in a message; printable text, UTF-8 among it, as it is.
TEST(ServePage, HostTextIsSentEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"line\nnext\rover", "line\\u000Anext\\u000Dover"},
        {"\x1B[2J\x07"
         "bell",
         "\\u001B[2J\\u0007bell"},
        // NOLINTNEXTLINE(misc-misleading-bidirectional): the characters under test
        {"abc\u202Edef\u2066", "abc\\u202Edef\\u2066"},
        {"\xC2\x9B"
         "31m",
         "\\u009B31m"},
        {"cut \xE2\x80", "cut \\xE2\\x80"},
        {"\xFF"
         "z\xC0\xAF",
         "\\xFFz\\xC0\\xAF"},
        {"Vorw\u00E4rmung 30\u00B0", "Vorw\u00E4rmung 30\u00B0"},
    };
    for (const auto& [text, shown] : cases) {
        SCOPED_TRACE(text);
        const nlohmann::json sent =
            nlohmann::json::parse(gb::page_text({{"type", "log"}, {"entries", {{{"text", text}}}}, {text, 1}}));
        EXPECT_EQ(sent["entries"][0]["text"], shown);
        EXPECT_EQ(sent[shown], 1) << "keys too";
    }
    // A scenario's note, as the page gets it in the log.
    gb::Session s({gau_path("zerpm1"), {GAUGES_DIR}, 0, 18.0});
    std::string error;
    ASSERT_TRUE(s.open(&error)) << error;
    ASSERT_FALSE(
        s.load_scenario("n.json", R"({"panel": "x", "steps": [{"note": "\u001b]0;owned\u0007", "updates": 1}]})"));
    ASSERT_FALSE(s.play_scenario(true));
    s.tick();
    const std::string sent = gb::page_text(s.state(false));
    EXPECT_NE(sent.find(R"(\\u001B]0;owned\\u0007)"), std::string::npos) << sent;
}

namespace {

// A TCP connection to 127.0.0.1:port, with a receive buffer of `receive`
// bytes when given; reads give up after 5 s.
SOCKET connect_to(uint16_t port, int receive = 0) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (receive > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive), sizeof receive);
    const DWORD limit_ms = 5000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit_ms), sizeof limit_ms);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return s;
}

// Sends `request` and reads the answer's head (to its blank line); "" when
// the server closes or says nothing within 5 s.
std::string ask(SOCKET s, const std::string& request) {
    if (send(s, request.data(), int(request.size()), 0) != int(request.size())) return "";
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && recv(s, &c, 1, 0) == 1) head += c;
    return head;
}

// A request as a page of this server sends it: the request line, the Host,
// the headers given (each ended with CR LF).
std::string request(uint16_t port, const std::string& line, const std::string& headers = "") {
    return line + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + headers + "\r\n";
}

// A page's WebSocket handshake.
std::string websocket(uint16_t port, const std::string& target = "/ws", const std::string& headers = "") {
    return request(port, "GET " + target,
                   "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://127.0.0.1:" +
                       std::to_string(port) + "\r\n" + headers);
}

// gaugebench serve ARGS while it runs: its port and token, and once ended
// with POST /quit (quit()) what it printed and its status.
class Serving {
public:
    explicit Serving(const std::string& args) {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE write_out;
        if (!CreatePipe(&read_out_, &write_out, &inherit, 0)) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        SetHandleInformation(read_out_, HANDLE_FLAG_INHERIT, 0);
        err_path_ = test::temp_file("gbe");
        HANDLE err = test::inheritable_file(err_path_);
        started_ = test::start_program(GAUGEBENCH_EXE, "serve " + args, GetStdHandle(STD_INPUT_HANDLE), write_out, err,
                                       0, &pi_);
        CloseHandle(write_out);
        CloseHandle(err);
        if (!started_) {
            ADD_FAILURE() << "cannot start " << GAUGEBENCH_EXE;
            return;
        }
        // The first line is the address.
        char buffer[4096];
        DWORD got = 0;
        while (ran_.out.find('\n') == std::string::npos && ReadFile(read_out_, buffer, sizeof buffer, &got, nullptr) &&
               got > 0)
            ran_.out.append(buffer, got);
        std::smatch at;
        if (std::regex_search(ran_.out, at, std::regex(R"(^http://[0-9.]+:(\d+)/(\?token=([0-9a-f]+))?\n)"))) {
            port = uint16_t(std::stoi(at[1]));
            token = at[3];
        } else {
            ADD_FAILURE() << "no address printed: " << ran_.out;
        }
    }
    ~Serving() {
        quit();
        WSACleanup();
    }

    Ran quit() {
        if (!started_) return ran_;
        started_ = false;
        if (port) {
            const SOCKET s = connect_to(port);
            const std::string answer =
                ask(s, request(port, "POST /quit" + (token.empty() ? "" : "?token=" + token), "Content-Length: 0\r\n"));
            EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << gb::printable(answer.substr(0, 200));
            closesocket(s);
        } else {
            TerminateProcess(pi_.hProcess, 997);
        }
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(read_out_, buffer, sizeof buffer, &got, nullptr) && got > 0) ran_.out.append(buffer, got);
        CloseHandle(read_out_);
        if (!test::end_program(pi_, 30000, &ran_.status)) ADD_FAILURE() << "serve did not end after /quit";
        ran_.err = gb::read_text_file(err_path_).value_or("");
        DeleteFileA(err_path_.c_str());
        return ran_;
    }

    uint16_t port = 0;
    std::string token;  // of the address printed, when it has one

private:
    bool started_ = false;
    PROCESS_INFORMATION pi_{};
    HANDLE read_out_ = nullptr;
    std::string err_path_;
    Ran ran_;
};

Ran serve_and_quit(const std::string& args) { return Serving(args).quit(); }

}  // namespace

// Ended from the page, serve lets its modules go: one that misbehaves as it
// does is named on stderr, as render, panel and run name it, and fails the
// command; a sound one ends it cleanly.
TEST(ServeCommand, WhatAModuleDoesWrongAsServeEndsIsSaidAndFails) {
    const Ran bad = serve_and_quit("\"" FIXTURES_DIR "/service_in_deinit.gau\" --port 0");
    EXPECT_EQ(bad.status, 1u) << bad.output();
    EXPECT_EQ(
        bad.err,
        "gaugebench serve: service_in_deinit.gau: module deinit called ElementListKill, which was not carried out; "
        "it calls no service\n");
    const Ran sound = serve_and_quit("\"" FIXTURES_DIR "/sound.gau\" --port 0");
    EXPECT_EQ(sound.status, 0u) << sound.output();
    EXPECT_EQ(sound.err, "");
}

// Where serve cannot listen, it says why in a plain line and fails: a port
// that another program holds, an address that is not this machine's.
TEST(ServeCommand, CannotListenSaysWhy) {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    const SOCKET held = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof at;
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(held, 1), 0);
    ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&at), &size), 0);
    const std::string port = std::to_string(ntohs(at.sin_port));
    const struct {
        std::string args, pattern;
    } cases[] = {
        {"serve zerpm1 --port " + port,
         "^gaugebench serve: cannot listen on 127\\.0\\.0\\.1:" + port + ": the port is in use"},
        {"serve zerpm1 --port 0 --listen 192.0.2.1",
         "^gaugebench serve: cannot listen on 192\\.0\\.2\\.1:0: the address is not one of this machine's\n$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Ran r = run_gaugebench(c.args + " --gauges \"" GAUGES_DIR "\"");
        EXPECT_EQ(r.status, 1u) << r.output();
        EXPECT_TRUE(std::regex_search(r.err, std::regex(c.pattern))) << r.err;
        EXPECT_EQ(r.out, "");
    }
    closesocket(held);
    WSACleanup();
}

// Connections that send nothing are closed before they can keep a page out:
// at the limit the one that has waited longest for a request makes room,
// so a page's WebSocket is taken however many idle sockets there are.
TEST(ServeNetwork, IdleConnectionsNeverKeepAPageOut) {
    Serving serve("zerpm1 --port 0 --gauges \"" GAUGES_DIR "\"");
    ASSERT_NE(serve.port, 0);
    std::vector<SOCKET> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(connect_to(serve.port));
    const SOCKET page = connect_to(serve.port);
    EXPECT_EQ(ask(page, websocket(serve.port)).rfind("HTTP/1.1 101", 0), 0u);
    const SOCKET get = connect_to(serve.port);
    EXPECT_EQ(ask(get, request(serve.port, "GET /stats")).rfind("HTTP/1.1 200", 0), 0u);
    for (const SOCKET s : idle) closesocket(s);
    closesocket(page);
    closesocket(get);
    const Ran r = serve.quit();
    EXPECT_EQ(r.status, 0u) << r.output();
}

// A request with two Host headers is refused, whichever of them a check
// would read; so is one that comes from a page of another site.
TEST(ServeNetwork, RequestsThatMayComeFromElsewhereAreRefused) {
    Serving serve("zerpm1 --port 0 --gauges \"" GAUGES_DIR "\"");
    ASSERT_NE(serve.port, 0);
    const std::string port = std::to_string(serve.port);
    const std::pair<std::string, const char*> cases[] = {
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n\r\n", "HTTP/1.1 403"},
        {"GET / HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", "HTTP/1.1 403"},
        {request(serve.port, "POST /quit", "Origin: http://evil.example\r\nContent-Length: 0\r\n"), "HTTP/1.1 403"},
        {request(serve.port, "GET /"), "HTTP/1.1 200"},
    };
    for (const auto& [text, status] : cases) {
        SCOPED_TRACE(text);
        const SOCKET s = connect_to(serve.port);
        EXPECT_EQ(ask(s, text).rfind(status, 0), 0u);
        closesocket(s);
    }
    const Ran r = serve.quit();
    EXPECT_NE(r.err.find("more than one Host header"), std::string::npos) << r.err;
}

// Listening beyond loopback, every request must show the token of the
// address printed: in the address, then in the cookie the page is given.
TEST(ServeNetwork, BeyondLoopbackEveryRequestNeedsTheToken) {
    Serving serve("zerpm1 --listen 0.0.0.0 --port 0 --gauges \"" GAUGES_DIR "\"");
    ASSERT_NE(serve.port, 0);
    ASSERT_EQ(serve.token.size(), 32u);
    const std::string cookie = "Cookie: gaugebench_token_" + std::to_string(serve.port) + "=";
    const std::string wrong = std::string(serve.token.rbegin(), serve.token.rend());
    const std::pair<std::string, const char*> cases[] = {
        {request(serve.port, "GET /"), "HTTP/1.1 403"},
        {request(serve.port, "GET /?token=" + wrong), "HTTP/1.1 403"},
        {request(serve.port, "GET /app.js"), "HTTP/1.1 403"},
        {request(serve.port, "GET /app.js", cookie + wrong + "\r\n"), "HTTP/1.1 403"},
        {websocket(serve.port), "HTTP/1.1 403"},
        {request(serve.port, "POST /quit", "Content-Length: 0\r\n"), "HTTP/1.1 403"},
        {request(serve.port, "GET /app.js", "Cookie: a=1; " + cookie.substr(8) + serve.token + "\r\n"), "HTTP/1.1 200"},
        {websocket(serve.port, "/ws", cookie + serve.token + "\r\n"), "HTTP/1.1 101"},
        {websocket(serve.port, "/ws?token=" + serve.token), "HTTP/1.1 101"},
    };
    for (const auto& [text, status] : cases) {
        SCOPED_TRACE(text);
        const SOCKET s = connect_to(serve.port);
        EXPECT_EQ(ask(s, text).rfind(status, 0), 0u);
        closesocket(s);
    }
    // The page opened with the token hands it on in a cookie of its own.
    const SOCKET s = connect_to(serve.port);
    const std::string page = ask(s, request(serve.port, "GET /?token=" + serve.token));
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_NE(page.find("Set-Cookie: " + cookie.substr(8) + serve.token + "; Path=/; HttpOnly; SameSite=Strict"),
              std::string::npos)
        << page;
    closesocket(s);
    const Ran r = serve.quit();
    EXPECT_EQ(r.status, 0u) << r.output();
}

// Pages that read nothing are dropped within seconds and their slots freed:
// eight of them once held every slot for about five minutes.
TEST(ServeNetwork, PagesThatReadNothingAreDroppedAndTheirSlotsFreed) {
    Serving serve("\"" PANELS_DIR "/twin/panel.cfg\" --port 0 --gauges \"" GAUGES_DIR "\"");
    ASSERT_NE(serve.port, 0);
    std::vector<SOCKET> deaf;
    const DWORD first = GetTickCount();
    for (int i = 0; i < 8; ++i) {
        deaf.push_back(connect_to(serve.port, 1024));
        ASSERT_EQ(ask(deaf.back(), websocket(serve.port)).rfind("HTTP/1.1 101", 0), 0u) << i;
    }
    const SOCKET full = connect_to(serve.port);
    const std::string refused = ask(full, websocket(serve.port));
    // Every slot is taken while the first page has not yet held its
    // message 3 s; a machine too busy to open nine pages in that time may
    // have dropped one already.
    if (const DWORD ms = GetTickCount() - first; ms < 2500)
        EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u)
            << "every slot is taken: " << gb::printable(refused.substr(0, 200));
    else
        std::printf("nine pages took %.1f s to open: whether every slot is taken is not seen\n", ms / 1e3);
    closesocket(full);
    const DWORD start = GetTickCount();
    bool taken = false;
    while (!taken && GetTickCount() - start < 20000) {
        Sleep(250);
        const SOCKET page = connect_to(serve.port);
        taken = ask(page, websocket(serve.port)).rfind("HTTP/1.1 101", 0) == 0;
        closesocket(page);
    }
    std::printf("a new page was taken %.1f s after eight pages that read nothing\n", (GetTickCount() - start) / 1e3);
    EXPECT_TRUE(taken);
    for (const SOCKET s : deaf) closesocket(s);
    const Ran r = serve.quit();
    EXPECT_NE(r.err.find("page took no message for 3 s; dropped"), std::string::npos) << r.err;
}

namespace {

// The processor time this thread has taken, in milliseconds: unlike the
// clock, it does not run on while the thread waits for a processor on a
// busy machine.
double thread_ms() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    const auto ticks = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return double(ticks(kernel) + ticks(user)) / 1e4;
}

}  // namespace

// A seek far ahead plays in steps of half a period: the call returns after
// one, and each later step ends within about the same, to the position asked.
// A step is timed by the processor time it takes, so that a busy machine,
// which stretches every step's clock time, does not fail it.
TEST(ServeSession, ASeekFarAheadPlaysInStepsOfHalfAPeriod) {
    gb::Session s({PANELS_DIR "/twin/panel.cfg", {GAUGES_DIR}, 0, 18.0});
    std::string error;
    ASSERT_TRUE(s.open(&error)) << error;
    ASSERT_FALSE(s.load_scenario("long.json", R"({"panel": "panel.cfg", "steps": [
        {"ramp": {"rpm": [0, 3000], "manifold_inhg": [10, 30]}, "updates": 36000}]})"));
    const double step_ms = std::chrono::duration<double, std::milli>(s.seek_step()).count();
    const double whole0 = thread_ms();
    double t0 = whole0;
    ASSERT_FALSE(s.seek(36000));
    double longest = thread_ms() - t0;
    int steps = 1;
    while (s.seeking()) {
        t0 = thread_ms();
        s.seek_ahead(s.seek_step());
        longest = std::max(longest, thread_ms() - t0);
        ++steps;
    }
    const double whole = thread_ms() - whole0;
    std::printf(
        "seek to update 36000: %d steps of at most %.1f ms of processor time, %.0f ms in all (a step is "
        "%.1f ms)\n",
        steps, longest, whole, step_ms);
    EXPECT_GT(whole, 4 * step_ms) << "the seek is long enough to need steps";
    EXPECT_GT(steps, 4);
    // Against the whole seek, not the step's own length: the system counts
    // a thread's time in ticks of 10 ms, and a busy machine lets a tick's
    // count fall behind and then catch up in one step.
    EXPECT_LT(longest, whole / 4) << "no step plays a large share of the seek";
    const nlohmann::json state = s.state(false);
    EXPECT_EQ(state["scenario"]["position"], 36000);
    EXPECT_EQ(state["values"]["rpm"], 3000.0);
    EXPECT_FALSE(state["scenario"]["playing"].get<bool>());
}

namespace {

// A text message as a page sends it: one frame, masked.
std::string websocket_text(const std::string& text) {
    std::string f = "\x81";
    if (text.size() < 126) {
        f += char(0x80 | text.size());
    } else {
        f += char(0x80 | 126);
        f += char(text.size() >> 8);
        f += char(text.size() & 0xFF);
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (size_t i = 0; i < text.size(); ++i) f += char(text[i] ^ mask[i % 4]);
    return f;
}

}  // namespace

// While a page's seek plays far ahead, the server goes on answering between
// its steps, not after the whole seek (2 s and more for 36,000 updates of
// the twin panel).
TEST(ServeNetwork, ASeekFarAheadKeepsTheServerAnswering) {
    const std::string dir = temp_folder();
    const std::string scenario = dir + "/long.json";
    std::ofstream(scenario) << R"({"panel": ")" PANELS_DIR
                               R"(/twin/panel.cfg", "steps": [{"ramp": {"rpm": [0, 3000]}, "updates": 36000}]})";
    Serving serve("\"" PANELS_DIR "/twin/panel.cfg\" --port 0 --scenario \"" + scenario +
                  "\" --gauges \"" GAUGES_DIR "\"");
    ASSERT_NE(serve.port, 0);
    const SOCKET page = connect_to(serve.port);
    ASSERT_EQ(ask(page, websocket(serve.port)).rfind("HTTP/1.1 101", 0), 0u);
    const std::string seek = websocket_text(R"({"type": "seek", "position": 36000})");
    ASSERT_EQ(send(page, seek.data(), int(seek.size()), 0), int(seek.size()));
    // The updates played so far say when an answer came, however busy the
    // machine: more than its clock plays in a minute (the seek under way),
    // fewer than all (the seek not yet played out). A server that played
    // the whole seek before answering has only answers of 0 or of 36,000.
    const auto played = [&] {
        const SOCKET other = connect_to(serve.port);
        const std::string head = ask(other, request(serve.port, "GET /stats"));
        const size_t length = head.find("Content-Length: ");
        std::string body(length == std::string::npos ? 0 : std::stoul(head.substr(length + 16)), '\0');
        for (size_t got = 0; got < body.size();) {
            const int n = recv(other, body.data() + got, int(body.size() - got), 0);
            if (n <= 0) break;
            got += size_t(n);
        }
        closesocket(other);
        if (head.rfind("HTTP/1.1 200", 0) != 0) return -1L;
        const nlohmann::json stats = nlohmann::json::parse(body, nullptr, false);
        return stats.contains("updates") ? stats["updates"].get<long>() : -1L;
    };
    const DWORD t0 = GetTickCount();
    long updates = 0;
    int answers = 0;
    while (updates >= 0 && updates < 1000 && GetTickCount() - t0 < 30000) {
        updates = played();
        ++answers;
    }
    std::printf("answer %d came %lu ms into a seek to update 36000, %ld updates in\n", answers, GetTickCount() - t0,
                updates);
    EXPECT_GE(updates, 1000) << "answered while the seek was under way";
    EXPECT_LT(updates, 36000) << "answered before the seek played out";
    closesocket(page);
    serve.quit();
    DeleteFileA(scenario.c_str());
    RemoveDirectoryA(dir.c_str());
}

// A gauge whose routines take more than half of an update's period slows
// the page: said once, in the page's problems and its log and on the
// terminal, naming the gauge and what it took.
TEST(ServeSession, AGaugeTooSlowForTheRateIsAWarning) {
    std::vector<std::string> said;
    gb::Session s({FIXTURES_DIR "/slow_reading.gau", {GAUGES_DIR}, 0, 200.0, "", {}, [&](const std::string& line) {
                       said.push_back(line);
                   }});
    std::string error;
    ASSERT_TRUE(s.open(&error)) << error;
    for (int i = 0; i < 3; ++i) s.tick();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(std::regex_match(said[0], std::regex(R"(slow_reading: its update and draw took [0-9.]+ ms, more than )"
                                                     R"(50% of an update's 5\.0 ms at 200 per second; the page's )"
                                                     R"(pictures slow down)")))
        << said[0];
    const nlohmann::json state = s.state(true);
    EXPECT_NE(state.dump().find(said[0]), std::string::npos) << state.dump();

    // A sound gauge at the panel's own rate (18 per second) is said nothing
    // of; at 200 per second a busy machine stretched its update past half
    // of the 5 ms (3.2 ms, once).
    std::vector<std::string> quiet;
    gb::Session sound({FIXTURES_DIR "/sound.gau", {GAUGES_DIR}, 0, 18.0, "", {}, [&](const std::string& line) {
                           quiet.push_back(line);
                       }});
    ASSERT_TRUE(sound.open(&error)) << error;
    for (int i = 0; i < 3; ++i) sound.tick();
    EXPECT_TRUE(quiet.empty()) << quiet[0];
}
