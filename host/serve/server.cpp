// The one file that holds Boost.Beast and Asio (they take long to compile):
// the listener, HTTP sessions, WebSocket sessions and the host clock.
#include "serve/server.h"

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <deque>
#include <list>
#include <memory>
#include <set>

#include "files.h"
#include "png.h"
#include "text.h"
#include "serve/assets.h"
#include "serve/frames.h"
#include "serve/messages.h"

namespace gb {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Bounds on what the network can make us hold.
constexpr size_t max_connections = 32;  // HTTP and WebSocket together
constexpr size_t max_pages = 8;         // open WebSockets
constexpr size_t max_header_bytes = 8 * 1024;
constexpr size_t max_body_bytes = 16 * 1024;
constexpr size_t max_message_bytes = 1024 * 1024;             // one WebSocket message from a page
constexpr size_t max_queued_messages = 64;                    // a page that falls this far behind is closed
constexpr long max_queued_pictures = 2;                       // more waiting, and a picture is skipped
constexpr auto request_timeout = std::chrono::seconds(5);     // from the connection, or the last answer, to a request
constexpr auto page_write_timeout = std::chrono::seconds(3);  // a page that takes no message this long is dropped
constexpr auto watch_period = std::chrono::milliseconds(250);

// Why the server cannot listen, in plain words: Winsock's own texts are not
// there under Wine ("Unknown error (10048)").
std::string listen_failure(const beast::error_code& ec) {
    namespace errc = boost::system::errc;
    if (ec == errc::address_in_use) return "the port is in use (another program, or another serve, listens on it)";
    if (ec == errc::address_not_available) return "the address is not one of this machine's";
    if (ec == errc::permission_denied) return "not allowed to listen there";
    return ec.message();
}

// Equal, taking the same time wherever the first difference lies.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char d = 0;
    for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

// The value of `name` in a query ("a=1&token=x") or a Cookie header
// ("a=1; token=x"), split at `separator`; empty when it is not there.
std::string_view field_value(std::string_view text, std::string_view name, char separator) {
    while (!text.empty()) {
        const size_t end = std::min(text.find(separator), text.size());
        std::string_view item = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=')
            return item.substr(name.size() + 1);
    }
    return {};
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// What the server measures: pictures delivered to the first page and the
// time from a click received to the picture after it handed to the socket.
struct Stats {
    bool started = false;
    Clock::time_point since;
    long frames = 0;
    long updates_at_start = 0, updates = 0;  // host updates since
    std::vector<double> click_ms;
    std::vector<std::pair<Clock::time_point, long>> pending_clicks;  // received, the update before
    std::deque<std::pair<Clock::time_point, long>> ticks;            // host updates over the last seconds

    // The page has the picture of `update`: the clicks before it are pictured.
    void pictured(long update) {
        for (auto it = pending_clicks.begin(); it != pending_clicks.end();)
            if (update > it->second) {
                click_ms.push_back(ms_since(it->first));
                it = pending_clicks.erase(it);
            } else {
                ++it;
            }
    }
    // Updates per second over the last two seconds of the clock, as the
    // host keeps its rate or not.
    double rate_reached(Clock::time_point now, long updates) {
        ticks.push_back({now, updates});
        while (ticks.size() > 2 && now - ticks.front().first > std::chrono::seconds(2)) ticks.pop_front();
        const double seconds = std::chrono::duration<double>(now - ticks.front().first).count();
        return seconds > 0.5 ? double(updates - ticks.front().second) / seconds : -1;
    }

    nlohmann::json json() const {
        const double seconds = started ? std::chrono::duration<double>(Clock::now() - since).count() : 0.0;
        std::vector<double> sorted = click_ms;
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&](double q) {
            return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
        };
        return {{"seconds", seconds},
                {"frames", frames},
                {"frames_per_second", seconds > 0 ? double(frames) / seconds : 0.0},
                {"updates", updates - updates_at_start},
                {"updates_per_second", seconds > 0 ? double(updates - updates_at_start) / seconds : 0.0},
                {"clicks", sorted.size()},
                {"click_to_picture_ms",
                 {{"median", at(0.5)}, {"p95", at(0.95)}, {"max", sorted.empty() ? 0.0 : sorted.back()}}}};
    }
};

class Server;
class HttpSession;

class Page : public std::enable_shared_from_this<Page> {
public:
    Page(Server& server, tcp::socket socket, std::string peer)
        : server_(server), ws_(std::move(socket)), peer_(std::move(peer)) {}
    void start(http::request<http::string_body> request);
    void send_text(const std::string& text);
    void send_frame();
    void forget_picture() { encoder_.forget(); }
    // The next picture is compared whole with what the page has, not only
    // where the gauges are now: gauges have moved, come or gone.
    void compare_whole() { compare_whole_ = true; }
    void close();
    // A write that has not ended for longer than page_write_timeout: the
    // page reads nothing, and its slot goes to a page that does.
    bool stalled(Clock::time_point now) const { return writing_ && now - write_started_ > page_write_timeout; }
    void drop();
    const std::string& peer() const { return peer_; }
    bool first = false;  // the page the bench measures

private:
    struct Out {
        std::shared_ptr<const std::vector<uint8_t>> bytes;
        bool binary;
        long update;  // of a frame; -1 for text
    };
    void read();
    void on_read(beast::error_code ec, size_t);
    void queue(Out out);
    void write_next();
    void close_now();
    void gone();

    Server& server_;
    websocket::stream<beast::tcp_stream> ws_;
    std::string peer_;
    beast::flat_buffer in_;
    std::deque<Out> out_;
    bool writing_ = false, open_ = false, closed_ = false;
    Clock::time_point write_started_;
    FrameEncoder encoder_;
    bool compare_whole_ = false;
};

class Server {
public:
    Server(Session& session, const ServerOptions& options)
        : session_(session), options_(options), acceptor_(io_), clock_(io_), watch_(io_), signals_(io_) {}

    bool start(std::string* error);
    void run() { io_.run(); }

    // ---- for the sessions ----
    Session& session() { return session_; }
    void warn(const std::string& line) {
        if (options_.warn) options_.warn(line);
    }
    void opened(const std::shared_ptr<Page>& p);
    void closed(Page* p);
    void connection_ended() { --connections_; }
    // The HTTP connections waiting for a request, oldest first: at the
    // limit of connections, the oldest is closed to let a new one in.
    std::list<std::weak_ptr<HttpSession>>& waiting() { return waiting_; }
    // Whether a request carries this server's token (always, when it needs none).
    bool admits(const http::request<http::string_body>& req) const;
    // The Set-Cookie value that hands the token to the page's later requests.
    std::string token_cookie() const { return cookie_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict"; }
    bool needs_token() const { return !token_.empty(); }
    void after_message(const Reply& r);
    // A click carried out at `at`, after update `after_update`: its picture
    // is the first the bench's page is sent after the next update.
    void clicked(Clock::time_point at, long after_update) { stats_.pending_clicks.push_back({at, after_update}); }
    void stop();
    Stats& stats() { return stats_; }
    size_t pages() const { return pages_.size(); }
    bool loopback_only() const { return loopback_; }

private:
    void accept();
    void tick(beast::error_code ec);
    void hurry();
    void seek_on();
    void poll_files();
    void broadcast(const std::string& text);
    void send_frames();
    void bench_report();

    Session& session_;
    ServerOptions options_;
    // Before io_: the sessions that io_ still holds when it goes count down on it.
    size_t connections_ = 0;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    asio::steady_timer clock_, watch_;
    asio::signal_set signals_;
    Clock::duration period_{};
    Clock::time_point grid_;                   // when the pending update is due at the rate
    Clock::time_point next_tick_, last_tick_;  // when it will run (sooner after a click), and the last
    std::set<std::shared_ptr<Page>> pages_;
    bool stopping_ = false;
    bool seek_posted_ = false;  // a step of a seek is waiting to run
    Stats stats_;
    std::unique_ptr<asio::steady_timer> bench_timer_;
    bool loopback_ = true;
    std::string token_;                              // needed by every request when not on loopback
    std::string cookie_;                             // the cookie that carries it: its name holds the port
    std::list<std::weak_ptr<HttpSession>> waiting_;  // see waiting()
};

// ---- HTTP ----

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(Server& server, tcp::socket socket, std::string peer)
        : server_(server), stream_(std::move(socket)), peer_(std::move(peer)) {}
    ~HttpSession() {
        if (!upgraded_ && counted_) server_.connection_ended();
    }
    void start() { read(); }

    // Closed to make room: no longer counted among the connections.
    void evict() {
        unlist();
        counted_ = false;
        server_.connection_ended();
        // Its read is cancelled, and the socket closed once the read has let
        // go of it (when the last handler holding this session ends): a
        // socket closed under a read still in flight can hand its number to
        // the next connection, whose bytes the old read would then take.
        beast::error_code ec;
        stream_.socket().cancel(ec);
    }

private:
    void read() {
        waiting_ = server_.waiting().insert(server_.waiting().end(), weak_from_this());
        listed_ = true;
        parser_.emplace();
        parser_->header_limit(max_header_bytes);
        parser_->body_limit(max_body_bytes);
        stream_.expires_after(request_timeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        unlist();
        if (!counted_) return;  // evicted
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
            ec == asio::error::connection_reset || ec == asio::error::eof)
            return close();
        if (ec == http::error::body_limit) {
            const std::string why = "the body is larger than " + std::to_string(max_body_bytes / 1024) + " KiB";
            server_.warn(peer_ + ": " + why);
            return reply(http::status::payload_too_large, "text/plain; charset=utf-8", why + "\n", false);
        }
        if (ec) {
            server_.warn(peer_ + ": bad request: " + ec.message());
            return reply(http::status::bad_request, "text/plain; charset=utf-8", "bad request: " + ec.message() + "\n",
                         false);
        }
        http::request<http::string_body> req = parser_->release();
        if (const std::string why = foreign(req); !why.empty()) return refuse(req, http::status::forbidden, why);
        if (!server_.admits(req))
            return refuse(req, http::status::forbidden,
                          std::string(req.target().substr(0, 40)) +
                              ": without this server's token (open the address it printed, with its token)");
        if (websocket::is_upgrade(req)) {
            if (target_path(req) != "/ws")
                return refuse(req, http::status::not_found, "no WebSocket at " + std::string(req.target()));
            if (server_.pages() >= max_pages)
                return refuse(req, http::status::service_unavailable,
                              "too many pages open (at most " + std::to_string(max_pages) + ")");
            upgraded_ = true;
            auto page = std::make_shared<Page>(server_, stream_.release_socket(), peer_);
            page->start(std::move(req));
            return;
        }
        handle(req);
    }

    // Why a request may not come from where it says, or "". A page of some
    // other site open in the same browser must not drive the panel or stop
    // the server: a browser's request names its page's origin, which must
    // be this server as the Host header names it; and the Host must be an
    // address or localhost, so that no site's name can be pointed at us
    // (unless --listen opened the server to other machines and their names).
    std::string foreign(const http::request<http::string_body>& req) const {
        if (req.count(http::field::host) > 1) return "more than one Host header";
        const std::string host(req[http::field::host]);
        std::string name = host;
        if (!name.empty() && name[0] == '[')
            name = name.substr(1, name.find(']') == std::string::npos ? 0 : name.find(']') - 1);
        else if (const size_t colon = name.rfind(':'); colon != std::string::npos)
            name.resize(colon);
        beast::error_code ec;
        asio::ip::make_address(name, ec);
        if (host.empty()) return "no Host header";
        if (ec && name != "localhost" && server_.loopback_only())
            return "Host " + host + " is not this server's address";
        const auto origin = req[http::field::origin];
        if (!origin.empty() && origin != "http://" + host)
            return "request from a page of " + std::string(origin) + ", not of this server";
        return {};
    }

    static std::string target_path(const http::request<http::string_body>& req) {
        std::string t(req.target());
        const size_t q = t.find_first_of("?#");
        return q == std::string::npos ? t : t.substr(0, q);
    }

    // /api/NAME: a message of the page's as a request of its own (messages.h),
    // answered with JSON; GET /api/panel.json and /api/session.json.
    void api(const http::request<http::string_body>& req, const std::string& name) {
        const bool keep = req.keep_alive(), head = req.method() == http::verb::head;
        const auto answer = [&](http::status status, const nlohmann::json& body) {
            reply(status, "application/json", page_text(body) + "\n", keep, head);
        };
        const auto refused = [&](http::status status, const std::string& why, bool conflict = false) {
            server_.warn(peer_ + ": " + std::string(req.method_string()) + " /api/" + name + ": " + why);
            nlohmann::json body = {{"ok", false}, {"error", why}};
            if (conflict) body["conflict"] = true;
            answer(status, body);
        };
        Session& session = server_.session();
        if (req.method() == http::verb::get || head) {
            if (name == "panel.json") return answer(http::status::ok, session.describe());
            if (name == "tests.json")
                return answer(
                    http::status::ok,
                    {{"files", session.test_files()}, {"running", session.testing()}, {"last", session.last_test()}});
            // test-picture/N/expected.png, actual.png or diff.png: of the last test run.
            if (name.starts_with("test-picture/")) {
                const std::string rest = name.substr(13);
                const size_t slash = rest.find('/');
                const std::string n = rest.substr(0, slash), kind = slash == rest.npos ? "" : rest.substr(slash + 1);
                const auto* p = !n.empty() && n.size() < 6 && n.find_first_not_of("0123456789") == n.npos
                                    ? session.test_pictures(size_t(std::stoul(n)))
                                    : nullptr;
                const std::vector<uint8_t>* bytes = !p                       ? nullptr
                                                    : kind == "expected.png" ? &p->expected
                                                    : kind == "actual.png"   ? &p->actual
                                                    : kind == "diff.png"     ? &p->diff
                                                                             : nullptr;
                if (!bytes || bytes->empty())
                    return refused(http::status::not_found, "no such picture of the last test");
                return reply(http::status::ok, "image/png", std::string(bytes->begin(), bytes->end()), keep, head);
            }
            if (name == "session.json") {
                std::string why;
                if (const auto scenario = session.recording(&why)) return answer(http::status::ok, *scenario);
                return refused(http::status::conflict, why);
            }
            return refused(
                http::status::not_found,
                "not served here (GET takes panel.json, session.json, tests.json and test-picture/N/KIND.png)");
        }
        if (req.method() != http::verb::post) return refused(http::status::method_not_allowed, "takes POST");
        const auto& types = message_types();
        if (std::find(types.begin(), types.end(), name) == types.end())
            return refused(http::status::not_found, "no such request (POST takes " + join(types) + ")");
        nlohmann::json body =
            req.body().empty() ? nlohmann::json::object() : nlohmann::json::parse(req.body(), nullptr, false);
        if (body.is_discarded()) return refused(http::status::bad_request, "the body is not JSON");
        if (!body.is_object()) return refused(http::status::bad_request, "the body is not a JSON object");
        if (body.contains("type") && body["type"] != name)
            return refused(http::status::bad_request, "the body's \"type\" is not " + name);
        body["type"] = name;
        const long before = session.updates();
        const Reply r = handle_request(session, body);
        if (!r.refused.empty())
            return refused(r.conflict ? http::status::conflict : http::status::bad_request, r.refused, r.conflict);
        if (r.click) server_.clicked(Clock::now(), before);
        nlohmann::json out = r.answers.front();
        out["ok"] = true;
        answer(http::status::ok, out);
        server_.after_message(r);
    }

    void handle(const http::request<http::string_body>& req) {
        const std::string path = target_path(req);
        const bool keep = req.keep_alive();
        if (path.starts_with("/api/")) return api(req, path.substr(5));
        if (path == "/quit") {
            if (req.method() != http::verb::post)
                return refuse(req, http::status::method_not_allowed, "/quit takes POST");
            quitting_ = true;
            return reply(http::status::ok, "text/plain; charset=utf-8", "stopping\n", false);
        }
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return refuse(req, http::status::method_not_allowed,
                          std::string(req.method_string()) + " " + path + ": only GET is served");
        if (path == "/picture.png") {
            auto png = encode_png(server_.session().picture());
            if (!png) return refuse(req, http::status::service_unavailable, "no picture to send");
            return reply(http::status::ok, "image/png", std::string(png->begin(), png->end()), keep,
                         req.method() == http::verb::head);
        }
        if (path == "/stats")
            return reply(http::status::ok, "application/json", server_.stats().json().dump() + "\n", keep);
        if (const WebAsset* a = find_web_asset(path)) {
            // The page, opened with the token in its address, keeps it for its later requests.
            if (path == "/" && server_.needs_token()) set_cookie_ = server_.token_cookie();
            return reply(http::status::ok, a->content_type,
                         std::string(reinterpret_cast<const char*>(a->data), a->size), keep,
                         req.method() == http::verb::head);
        }
        refuse(req, http::status::not_found, "GET " + path + ": not served here");
    }

    void refuse(const http::request<http::string_body>& req, http::status status, const std::string& why) {
        server_.warn(peer_ + ": " + why);
        reply(status, "text/plain; charset=utf-8", why + "\n", req.keep_alive());
    }

    void reply(http::status status, const char* type, std::string body, bool keep, bool head = false) {
        auto res = std::make_shared<http::response<http::string_body>>(status, 11);
        res->set(http::field::server, "gaugebench");
        res->set(http::field::content_type, type);
        res->set(http::field::cache_control, "no-store");
        if (!set_cookie_.empty()) res->set(http::field::set_cookie, std::exchange(set_cookie_, {}));
        res->keep_alive(keep);
        res->body() = std::move(body);
        res->prepare_payload();
        if (head) res->body().clear();
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
            if (self->quitting_) return self->server_.stop();
            if (ec || !res->keep_alive()) return self->close();
            self->read();
        });
    }

    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    void unlist() {
        if (listed_) server_.waiting().erase(waiting_);
        listed_ = false;
    }

    Server& server_;
    beast::tcp_stream stream_;
    std::string peer_;
    beast::flat_buffer buffer_{max_header_bytes + max_body_bytes};
    std::optional<http::request_parser<http::string_body>> parser_;
    bool upgraded_ = false, quitting_ = false;
    bool counted_ = true;                                      // among the server's connections: false once evicted
    std::list<std::weak_ptr<HttpSession>>::iterator waiting_;  // its place among them, while listed_
    bool listed_ = false;
    std::string set_cookie_;  // for the next answer
};

bool Server::admits(const http::request<http::string_body>& req) const {
    if (token_.empty()) return true;
    const std::string_view target(req.target().data(), req.target().size());
    const size_t q = target.find('?');
    if (q != target.npos && same_secret(field_value(target.substr(q + 1), "token", '&'), token_)) return true;
    for (auto it = req.find(http::field::cookie); it != req.end() && it->name() == http::field::cookie; ++it)
        if (same_secret(field_value(std::string_view(it->value().data(), it->value().size()), cookie_, ';'), token_))
            return true;
    return false;
}

// ---- a page's WebSocket ----

void Page::start(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(max_message_bytes);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
        if (ec) {
            self->server_.warn(self->peer_ + ": WebSocket handshake failed: " + ec.message());
            self->server_.connection_ended();
            return;
        }
        self->open_ = true;
        self->server_.opened(self);
        self->read();
    });
}

void Page::read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t n) { self->on_read(ec, n); });
}

void Page::on_read(beast::error_code ec, size_t) {
    if (ec) {
        if (ec == websocket::error::message_too_big)
            server_.warn(peer_ + ": message longer than " + std::to_string(max_message_bytes) + " bytes; page closed");
        return gone();
    }
    if (!ws_.got_text()) {
        in_.consume(in_.size());
        server_.warn(peer_ + ": binary message refused");
        send_text(page_text({{"type", "error"}, {"request", nullptr}, {"message", "binary messages are not taken"}}));
        return read();
    }
    const std::string text = beast::buffers_to_string(in_.data());
    in_.consume(in_.size());
    const Clock::time_point received = Clock::now();
    const long before = server_.session().updates();
    const Reply r = handle_message(server_.session(), text);
    if (!r.refused.empty())
        server_.warn(peer_ + ": " + r.refused);
    else if (r.click)
        server_.clicked(received, before);
    for (const nlohmann::json& a : r.answers) send_text(page_text(a));
    server_.after_message(r);
    if (!closed_) read();
}

void Page::send_text(const std::string& text) {
    queue({std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end()), false, -1});
}

void Page::send_frame() {
    if (!open_ || closed_) return;
    // A page still taking two pictures skips this one; the next one brings
    // it up to date, since each is made against what it will have.
    if (std::count_if(out_.begin(), out_.end(), [](const Out& o) { return o.binary; }) >= max_queued_pictures) return;
    Session& s = server_.session();
    const Canvas& picture = s.picture();
    const std::vector<Box> regions =
        compare_whole_ ? std::vector<Box>{{0, 0, picture.width, picture.height}} : s.moving_regions();
    compare_whole_ = false;
    auto bytes = std::make_shared<const std::vector<uint8_t>>(
        encoder_.encode(picture, regions, uint32_t(s.updates()), s.time()));
    // Nothing changed: no picture goes (a page counts only pictures that show something).
    if (frame_rectangles(*bytes) == 0) {
        if (first) server_.stats().pictured(s.updates());
        return;
    }
    queue({bytes, true, s.updates()});
}

void Page::queue(Out out) {
    if (!open_ || closed_) return;
    if (out_.size() >= max_queued_messages) {
        server_.warn(peer_ + ": page takes messages too slowly; closed");
        return close();
    }
    out_.push_back(std::move(out));
    if (!writing_) write_next();
}

void Page::write_next() {
    if (out_.empty() || closed_) return;
    writing_ = true;
    write_started_ = Clock::now();
    const Out& o = out_.front();
    ws_.binary(o.binary);
    ws_.async_write(asio::buffer(*o.bytes), [self = shared_from_this()](beast::error_code ec, size_t) {
        self->writing_ = false;
        if (ec) return self->gone();
        const Out done = std::move(self->out_.front());
        self->out_.pop_front();
        if (done.binary && self->first) {
            ++self->server_.stats().frames;
            self->server_.stats().pictured(done.update);
        }
        if (self->closed_) return self->close_now();
        self->write_next();
    });
}

// The message being written stays until its write ends (its bytes are in
// use); the closing handshake then follows it, since a WebSocket takes one
// write at a time.
void Page::close() {
    if (closed_) return;
    closed_ = true;
    if (writing_)
        out_.erase(out_.begin() + 1, out_.end());
    else
        out_.clear();
    if (!writing_) close_now();
}

void Page::drop() {
    server_.warn(peer_ + ": page took no message for " + std::to_string(page_write_timeout.count()) + " s; dropped");
    // Its write is cancelled, and the socket closed once the write has let
    // go of it (see HttpSession::evict): closed under the write, the socket's
    // number could go to the next connection before the write's last bytes.
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().cancel(ec);
    gone();
}

void Page::close_now() {
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) { self->gone(); });
}

void Page::gone() {
    if (!open_) return;
    open_ = false;
    closed_ = true;
    server_.closed(this);
}

// ---- the server ----

bool Server::start(std::string* error) {
    beast::error_code ec;
    const auto address = asio::ip::make_address(options_.address, ec);
    if (ec) {
        *error = "--listen " + options_.address + ": not an IP address";
        return false;
    }
    loopback_ = address.is_loopback();
    if (!loopback_) {
        // Other machines reach it: every request must show the token printed here.
        token_ = random_id();
        if (token_.empty()) {
            *error = "--listen " + options_.address + ": no random token can be made to guard it";
            return false;
        }
    }
    const tcp::endpoint at(address, options_.port);
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        *error =
            "cannot listen on " + options_.address + ":" + std::to_string(options_.port) + ": " + listen_failure(ec);
        return false;
    }
    const uint16_t port = acceptor_.local_endpoint().port();
    cookie_ = "gaugebench_token_" + std::to_string(port);
    const std::string host = address.is_v6() ? "[" + options_.address + "]" : options_.address;
    if (options_.say)
        options_.say("http://" + host + ":" + std::to_string(port) + "/" + (token_.empty() ? "" : "?token=" + token_));

    accept();
    period_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / session_.rate()));
    grid_ = next_tick_ = last_tick_ = Clock::now();
    clock_.expires_at(next_tick_);
    clock_.async_wait([this](beast::error_code e) { tick(e); });
    poll_files();
    signals_.add(SIGINT);
    signals_.add(SIGTERM);
#ifdef SIGBREAK
    signals_.add(SIGBREAK);
#endif
    signals_.async_wait([this](beast::error_code e, int) {
        if (!e) stop();
    });
    return true;
}

void Server::accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (stopping_) return;
        if (!ec) {
            beast::error_code pe;
            const auto remote = socket.remote_endpoint(pe);
            const std::string peer = pe ? "?" : remote.address().to_string() + ":" + std::to_string(remote.port());
            // At the limit, the connection that has waited longest for a request makes room.
            while (connections_ >= max_connections && !waiting_.empty()) {
                if (const auto oldest = waiting_.front().lock())
                    oldest->evict();  // which takes it off the list
                else
                    waiting_.pop_front();
            }
            if (connections_ >= max_connections) {
                warn(peer + ": refused: " + std::to_string(max_connections) + " connections are open");
                socket.close(pe);
            } else {
                ++connections_;
                std::make_shared<HttpSession>(*this, std::move(socket), peer)->start();
            }
        }
        accept();
    });
}

void Server::opened(const std::shared_ptr<Page>& p) {
    p->first = pages_.empty() && !stats_.started;
    if (p->first) {
        stats_.started = true;
        stats_.since = Clock::now();
        stats_.updates_at_start = stats_.updates = session_.updates();
        if (options_.bench_seconds > 0) {
            bench_timer_ = std::make_unique<asio::steady_timer>(io_);
            bench_timer_->expires_after(
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.bench_seconds)));
            bench_timer_->async_wait([this](beast::error_code e) {
                if (e) return;
                bench_report();
                stop();
            });
        }
    }
    pages_.insert(p);
    p->send_text(page_text(session_.describe()));
    p->send_text(page_text(session_.history()));
    p->send_text(page_text(session_.state(true)));
    p->send_frame();
}

void Server::closed(Page* p) {
    for (auto it = pages_.begin(); it != pages_.end(); ++it)
        if (it->get() == p) {
            pages_.erase(it);
            --connections_;
            return;
        }
}

void Server::after_message(const Reply& r) {
    if (session_.seeking()) seek_on();
    if (r.layout) {
        broadcast(page_text(session_.describe()));
        for (const auto& p : pages_) p->compare_whole();
    }
    if (!r.picture_now) return;
    if (session_.paused()) {
        broadcast(page_text(session_.state(false)));
        send_frames();
    } else {
        hurry();
    }
}

// The next update comes at once, to show a click's result without waiting
// out the period, but never sooner than half a period after the last. The
// updates after it keep to the rate's grid, so clicks add no updates.
void Server::hurry() {
    const Clock::time_point soonest = last_tick_ + period_ / 2;
    const Clock::time_point at = std::max(Clock::now(), soonest);
    if (at >= next_tick_) return;
    next_tick_ = at;
    clock_.expires_at(next_tick_);
    clock_.async_wait([this](beast::error_code e) { tick(e); });
}

// A seek far ahead plays on in steps of half a period each, every other
// handler (requests, messages, the clock) served between two of them; the
// pages see it move.
void Server::seek_on() {
    if (seek_posted_) return;
    seek_posted_ = true;
    asio::post(io_, [this] {
        seek_posted_ = false;
        if (stopping_ || !session_.seeking()) return;
        session_.seek_ahead(session_.seek_step());
        stats_.updates = session_.updates();
        broadcast(page_text(session_.state(false)));
        send_frames();
        if (session_.seeking()) seek_on();
    });
}

void Server::tick(beast::error_code ec) {
    if (ec || stopping_) return;
    last_tick_ = Clock::now();
    std::vector<std::shared_ptr<Page>> stalled;
    for (const auto& p : pages_)
        if (p->stalled(last_tick_)) stalled.push_back(p);
    for (const auto& p : stalled) p->drop();
    session_.tick();
    stats_.updates = session_.updates();
    nlohmann::json state = session_.state(false);
    if (const double reached = stats_.rate_reached(last_tick_, session_.updates()); reached >= 0)
        state["rate_reached"] = std::round(reached * 10) / 10;
    broadcast(page_text(state));
    send_frames();
    grid_ += period_;
    if (grid_ < last_tick_ + period_ / 2) grid_ = last_tick_ + period_;  // fell behind: no burst to catch up
    next_tick_ = grid_;
    clock_.expires_at(next_tick_);
    clock_.async_wait([this](beast::error_code e) { tick(e); });
}

void Server::poll_files() {
    if (stopping_) return;
    if (auto tested = session_.poll_test()) broadcast(page_text(*tested));
    if (auto reloaded = session_.poll_files()) {
        broadcast(page_text(*reloaded));
        broadcast(page_text(session_.describe()));
        broadcast(page_text(session_.state(true)));
        for (const auto& p : pages_) p->forget_picture();
        send_frames();
    }
    watch_.expires_after(watch_period);
    watch_.async_wait([this](beast::error_code e) {
        if (!e) poll_files();
    });
}

void Server::broadcast(const std::string& text) {
    for (const auto& p : pages_) p->send_text(text);
}

void Server::send_frames() {
    for (const auto& p : pages_) p->send_frame();
}

void Server::bench_report() {
    const nlohmann::json j = stats_.json();
    char line[400];
    std::snprintf(line, sizeof line,
                  "bench: %.1f s with one page: %ld updates (%.1f per second at rate %g), %ld pictures sent (%.1f per "
                  "second); %zu clicks: "
                  "click received to picture sent median %.1f ms, 95th percentile %.1f ms, max %.1f ms",
                  j["seconds"].get<double>(), j["updates"].get<long>(), j["updates_per_second"].get<double>(),
                  session_.rate(), j["frames"].get<long>(), j["frames_per_second"].get<double>(),
                  j["clicks"].get<size_t>(), j["click_to_picture_ms"]["median"].get<double>(),
                  j["click_to_picture_ms"]["p95"].get<double>(), j["click_to_picture_ms"]["max"].get<double>());
    if (options_.say) options_.say(line);
}

void Server::stop() {
    if (stopping_) return;
    stopping_ = true;
    beast::error_code ec;
    acceptor_.close(ec);
    clock_.cancel();
    watch_.cancel();
    signals_.cancel();
    if (bench_timer_) bench_timer_->cancel();
    for (const auto& p : std::vector<std::shared_ptr<Page>>(pages_.begin(), pages_.end())) p->close();
    // The pages' closing handshakes get a moment; then everything ends.
    auto grace = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(200));
    grace->async_wait([this, grace](beast::error_code) { io_.stop(); });
}

}  // namespace

bool serve(Session& session, const ServerOptions& options, std::string* error) {
    Server server(session, options);
    if (!server.start(error)) return false;
    server.run();
    return true;
}

}  // namespace gb
