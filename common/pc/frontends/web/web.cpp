// The web front end: the machine's screen in a browser page, served with
// Boost.Beast on a thread of its own. The page comes from a string in the
// program; its WebSocket gets the screen as web_protocol.h's messages (only
// what changed) and sends keys back. Every request must carry the token
// printed with the page's address. The first page connected drives the
// keyboard; the others watch, and the oldest of them drives when it leaves.
//
// A still screen costs nothing: a watcher thread sleeps on the machine's
// video_seq; a graphics mode, whose frame buffer programs write without
// telling, is compared with what the pages show at most 60 times a second,
// and only while a page is connected.
#include <memory>
#include <string>

#include "pc/frontends/frontend.h"

#if PC_HAVE_BEAST
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <pthread.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "pc/frontends/host_actions.h"
#include "pc/frontends/key_translator.h"
#include "pc/frontends/screenshot.h"
#include "pc/frontends/web/web_keys.h"
#include "pc/frontends/web/web_mouse.h"
#include "pc/frontends/web/web_page.h"
#include "pc/frontends/web/web_protocol.h"
#include "pc/frontends/web/web_token.h"
#include "pc/machine/futex.h"
#include "pc/screen/render.h"
#include "pc/screen/screen.h"

namespace pc {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto look_interval = 16ms;          // graphics modes: at most about 60 looks a second
constexpr auto request_timeout = 10s;         // for a request's header to come
constexpr auto goodbye_time = 2s;             // for the pages to hear that the machine ended
constexpr std::size_t max_queued = 16u << 20; // a page further behind than this is dropped
constexpr long long watch_timeout_ns = 250'000'000;

using shared_message = std::shared_ptr<const web::message>;

class web_frontend;

// One page's WebSocket.
class page_socket : public std::enable_shared_from_this<page_socket> {
  public:
    page_socket(tcp::socket s, web_frontend& fe) : ws_(std::move(s)), fe_(fe) {}
    void accept(http::request<http::string_body> req);
    void send(shared_message m);
    // The machine ended: what is queued, then the close.
    void close_after_sending();

  private:
    void read();
    void write_next();
    void gone();

    websocket::stream<beast::tcp_stream> ws_;
    web_frontend& fe_;
    beast::flat_buffer in_;
    std::deque<shared_message> out_;
    std::size_t queued_ = 0;
    bool open_ = false, writing_ = false, closing_ = false, closed_ = false;
};

// One HTTP request: the page, the WebSocket's upgrade, or a refusal.
class request_handler : public std::enable_shared_from_this<request_handler> {
  public:
    request_handler(tcp::socket s, web_frontend& fe) : stream_(std::move(s)), fe_(fe) {}
    void start();

  private:
    void handle();
    bool from_the_page() const;
    // disposition: a download's Content-Disposition, when it is one.
    void respond(http::status status, std::string_view type, std::string body, std::string disposition = {});

    beast::tcp_stream stream_;
    web_frontend& fe_;
    beast::flat_buffer buf_;
    http::request<http::string_body> req_;
    http::response<http::string_body> res_;
};

class web_frontend final : public frontend {
  public:
    web_frontend(const web::address& where, std::string& error)
        : acceptor_(io_), look_timer_(io_), goodbye_(io_) {
        token_ = web::make_token();
        // The fonts are read now: a missing one is an error at start, not later.
        console_font_16();
        console_font_14();
        console_font_8();
        boost::system::error_code ec;
        // A name (localhost) is taken at its first address.
        tcp::resolver resolver(io_);
        const auto found = resolver.resolve(where.host, std::to_string(where.port),
                                            tcp::resolver::numeric_service | tcp::resolver::passive, ec);
        if (ec || found.empty()) {
            error =
                "PC_WEB: cannot find the address of '" + where.host + "'" + (ec ? ": " + ec.message() : "");
            return;
        }
        const tcp::endpoint at = found.begin()->endpoint();
        if (acceptor_.open(at.protocol(), ec) ||
            acceptor_.set_option(tcp::acceptor::reuse_address(true), ec) || acceptor_.bind(at, ec) ||
            acceptor_.listen(asio::socket_base::max_listen_connections, ec)) {
            error = "cannot listen on " + where.host + ":" + std::to_string(where.port) + ": " + ec.message();
            return;
        }
        port_ = acceptor_.local_endpoint().port();
        host_name_ = where.host;
    }
    ~web_frontend() override { stop(); }
    web_frontend(const web_frontend&) = delete;
    web_frontend& operator=(const web_frontend&) = delete;

    bool listening() const { return port_ != 0; }
    const char* name() const override { return "web"; }

    void start(frontend_host& host) override {
        std::lock_guard lk(life_mu_);
        if (started_) return;
        started_ = true;
        host_ = &host;
        view_.look(host.state().video, host.state_lock());
        view_.show_latest();
        const std::string line = "open " + web::page_url(host_name_, port_, token_) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        accept();
        const std::uint32_t seen = video_seq().load();
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "pc-web");
            io_.run();
        });
        watcher_ = std::jthread([this, seen](std::stop_token st) {
            pthread_setname_np(pthread_self(), "pc-web-video");
            watch(st, seen);
        });
    }

    void stop() override {
        std::lock_guard lk(life_mu_);
        if (!started_ || stopped_) return;
        stopped_ = true;
        if (watcher_.joinable()) {
            watcher_.request_stop();
            futex_wake_all(video_seq()); // spurious for other sleepers, who check and sleep on
            watcher_.join();
        }
        asio::post(io_, [this] { say_goodbye(); });
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach(); // not meant to happen: stop() from the thread itself
            else
                thread_.join();
        }
    }

    // On the server's thread, from the sockets.
    const std::string& token() const { return token_; }
    std::uint16_t port() const { return port_; }
    // What a request's Host may name, for a connection that came in at
    // `local`: the address of PC_WEB as written, the address itself, and
    // localhost when it is a loopback one.
    std::vector<std::string> served_hosts(const tcp::endpoint& local) const {
        asio::ip::address a = local.address();
        if (a.is_v6() && a.to_v6().is_v4_mapped())
            a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
        std::vector<std::string> hosts = {host_name_, a.to_string()};
        if (a.is_loopback() || web::loopback_literal(host_name_)) hosts.push_back("localhost");
        return hosts;
    }
    bool ended() const { return ending_; }

    void joined(const std::shared_ptr<page_socket>& p) {
        if (ending_) {
            p->send(std::make_shared<const web::message>(web::encode_ended()));
            p->close_after_sending();
            return;
        }
        if (pages_.empty()) { // the view waited for a page (look)
            view_.look(host_->state().video, host_->state_lock());
            view_.show_latest();
        } else {
            look();
        }
        pages_.push_back(p);
        p->send(std::make_shared<const web::message>(web::encode_role(pages_.size() == 1)));
        const picture& shown = view_.shown();
        for (web::message& m : web::encode_update(nullptr, shown, console_font(shown.font_height)))
            p->send(std::make_shared<const web::message>(std::move(m)));
        keep_looking();
    }

    void left(const std::shared_ptr<page_socket>& p) {
        const auto it = std::find(pages_.begin(), pages_.end(), p);
        if (it == pages_.end()) return;
        const bool drove = it == pages_.begin();
        pages_.erase(it);
        if (drove) {
            keys_.release_all(bytes_);
            send_bytes();
            tell_mouse(mouse_.let_go());
            if (!pages_.empty())
                pages_.front()->send(std::make_shared<const web::message>(web::encode_role(true)));
        }
        if (ending_ && pages_.empty()) io_.stop(); // every page has heard it
    }

    void on_text(const std::shared_ptr<page_socket>& p, std::string_view text) {
        if (ending_ || pages_.empty() || pages_.front() != p || host_->ending()) return;
        if (text == "b") {
            keys_.release_all(bytes_);
            send_bytes();
            tell_mouse(mouse_.let_go());
            return;
        }
        if (const auto mm = web::parse_mouse_message(text)) {
            tell_mouse(mouse_.take(*mm));
            return;
        }
        const auto k = web::parse_key_message(text);
        if (!k || k->usage < 0) return;
        if (k->down && hostkeys::is_end_key(k->usage, k->held)) {
            host_->request_end(end_key_status);
            return;
        }
        // The speed keys; the page takes its screenshots itself (shot.png),
        // and full screen is the browser's.
        const host_action a = hostkeys::action_of(k->usage, k->held);
        if (a == host_action::slower || a == host_action::faster) {
            if (k->down) tell(speed_notice(host_->change_speed(a == host_action::faster ? 1 : -1)));
            return;
        }
        observe_locks();
        keys_.key(k->usage, k->down, k->repeat, k->locks, bytes_);
        send_bytes();
    }

    // The screenshot a page's button downloads, and the name it offers.
    std::string screenshot(std::string& name) {
        name = screenshot_name(++shots_);
        const std::vector<std::uint8_t> png = screenshot_png(host_->state(), host_->state_lock());
        return std::string(png.begin(), png.end());
    }

  private:
    // A notice to every page.
    void tell(const std::string& text) {
        const auto m = std::make_shared<const web::message>(web::encode_notice(text));
        for (const auto& p : pages_)
            p->send(m);
    }

    void tell_mouse(const web::page_mouse::effect& e) {
        if (e.place) host_->mouse_place(e.fx, e.fy);
        if (e.dx || e.dy) host_->mouse_motion(e.dx, e.dy);
        if (e.buttons) host_->mouse_buttons(e.held);
    }

    std::atomic<std::uint32_t>& video_seq() {
        // futex_wait only reads the word; the state is const to front ends.
        return const_cast<std::atomic<std::uint32_t>&>(host_->state().video_seq);
    }

    void watch(const std::stop_token& st, std::uint32_t seen) {
        auto& seq = video_seq();
        while (!st.stop_requested()) {
            futex_wait(seq, seen, watch_timeout_ns);
            const std::uint32_t now = seq.load();
            if (now == seen) continue;
            seen = now;
            if (!video_note_.exchange(true))
                asio::post(io_, [this] {
                    video_note_ = false;
                    look();
                    keep_looking();
                });
        }
    }

    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
            if (ec) {
                if (ec != asio::error::operation_aborted && acceptor_.is_open()) accept();
                return;
            }
            // Keys and screen changes are small and wanted at once.
            s.set_option(tcp::no_delay(true), ec);
            std::make_shared<request_handler>(std::move(s), *this)->start();
            accept();
        });
    }

    // What to send to: a page that falls too far behind is dropped from
    // the list while it is sent to, so the loop runs over a copy.
    std::vector<std::shared_ptr<page_socket>> pages_copy() const { return pages_; }

    // Sends the pages what changed since the last look. With no page to
    // tell, nothing is looked at: a page that joins is sent the screen whole.
    void look() {
        if (ending_ || pages_.empty() || !view_.look(host_->state().video, host_->state_lock())) return;
        const picture& latest = view_.latest();
        std::vector<web::message> update =
            web::encode_update(&view_.shown(), latest, console_font(latest.font_height));
        view_.show_latest();
        const auto pages = pages_copy(); // one dropped on the way takes no more (page_socket::send)
        for (web::message& m : update) {
            const auto shared = std::make_shared<const web::message>(std::move(m));
            for (const auto& p : pages)
                p->send(shared);
        }
    }

    // A graphics mode is looked at every interval while a page watches.
    void keep_looking() {
        if (looking_ || ending_ || pages_.empty() || view_.shown().text) return;
        looking_ = true;
        look_timer_.expires_after(look_interval);
        look_timer_.async_wait([this](boost::system::error_code ec) {
            looking_ = false;
            if (ec) return;
            look();
            keep_looking();
        });
    }

    void observe_locks() {
        const machine_state& st = host_->state();
        std::lock_guard lock(host_->state_lock());
        const bool settled =
            st.kbd.kbc_head == st.kbd.kbc_tail && st.irq.pending[1] == 0 && st.irq.in_service[1] == 0;
        keys_.observe_machine(st.kbd.flags, settled);
    }

    void send_bytes() {
        if (!bytes_.empty() && !host_->ending()) host_->send_scancodes(bytes_.data(), bytes_.size());
        bytes_.clear();
    }

    // The machine ended: the pages are told and closed, the server stops
    // listening; the thread ends when they are closed or the time is up (a
    // request still on its way is dropped).
    void say_goodbye() {
        ending_ = true;
        boost::system::error_code ec;
        acceptor_.close(ec);
        look_timer_.cancel();
        const auto bye = std::make_shared<const web::message>(web::encode_ended());
        for (const auto& p : pages_copy()) {
            p->send(bye);
            p->close_after_sending();
        }
        if (pages_.empty()) {
            io_.stop();
            return;
        }
        goodbye_.expires_after(goodbye_time);
        goodbye_.async_wait([this](boost::system::error_code e) {
            if (!e) io_.stop();
        });
    }

    asio::io_context io_{1};
    tcp::acceptor acceptor_;
    asio::steady_timer look_timer_, goodbye_;
    std::string token_, host_name_;
    std::uint16_t port_ = 0;
    frontend_host* host_ = nullptr;
    std::mutex life_mu_;
    bool started_ = false, stopped_ = false;
    std::atomic<bool> video_note_{false};
    // The server thread's own.
    std::vector<std::shared_ptr<page_socket>> pages_; // the first drives
    screen_view view_;
    hostkeys::key_translator keys_;
    web::page_mouse mouse_;
    std::vector<std::uint8_t> bytes_;
    bool looking_ = false, ending_ = false;
    unsigned shots_ = 0; // screenshots downloaded
    std::thread thread_;
    std::jthread watcher_;
};

void page_socket::accept(http::request<http::string_body> req) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        self->open_ = true;
        self->fe_.joined(self);
        self->read();
    });
}

void page_socket::read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) {
            self->gone();
            return;
        }
        if (self->ws_.got_text()) {
            const std::string text = beast::buffers_to_string(self->in_.data());
            self->fe_.on_text(self, text);
        }
        self->in_.clear();
        self->read();
    });
}

void page_socket::send(shared_message m) {
    if (!open_ || closing_ || closed_) return;
    queued_ += m->size();
    if (queued_ > max_queued) { // a page this far behind would only fall further
        gone();
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
        return;
    }
    out_.push_back(std::move(m));
    if (!writing_) write_next();
}

void page_socket::write_next() {
    if (out_.empty()) {
        writing_ = false;
        if (closing_ && !closed_) {
            closed_ = true;
            ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
        }
        return;
    }
    writing_ = true;
    ws_.binary(true);
    ws_.async_write(asio::buffer(*out_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) {
                            self->out_.clear();
                            self->writing_ = false;
                            self->gone();
                            return;
                        }
                        self->queued_ -= self->out_.front()->size();
                        self->out_.pop_front();
                        self->write_next();
                    });
}

void page_socket::close_after_sending() {
    if (!open_ || closing_) return;
    closing_ = true;
    if (!writing_) write_next();
}

void page_socket::gone() {
    closed_ = true;
    fe_.left(shared_from_this());
}

void request_handler::start() {
    stream_.expires_after(request_timeout);
    http::async_read(stream_, buf_, req_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (!ec) self->handle();
    });
}

// The Host names this server, and the Origin, where a browser sends one,
// is the page's own: a page of another site (which may know the token) or
// a name of another site leading here is refused.
bool request_handler::from_the_page() const {
    if (req_.count(http::field::host) != 1 || req_.count(http::field::origin) > 1) return false;
    const auto host = req_[http::field::host];
    const std::string_view h(host.data(), host.size());
    beast::error_code ec;
    const tcp::endpoint local = stream_.socket().local_endpoint(ec);
    if (ec || !web::host_allowed(h, fe_.served_hosts(local), fe_.port())) return false;
    if (req_.count(http::field::origin) == 0) return true;
    const auto origin = req_[http::field::origin];
    return web::origin_allowed(std::string_view(origin.data(), origin.size()), h);
}

void request_handler::handle() {
    const auto t = req_.target();
    const web::target target = web::check_target(std::string_view(t.data(), t.size()), fe_.token());
    if (!from_the_page()) {
        respond(http::status::forbidden, "text/plain; charset=utf-8",
                "Forbidden: this machine's page is served only at the address it printed.\n");
    } else if (!target.authorised) {
        respond(http::status::forbidden, "text/plain; charset=utf-8",
                "Forbidden: open the address the machine printed, with its token.\n");
    } else if (target.path == "/ws" && websocket::is_upgrade(req_)) {
        stream_.expires_never();
        std::make_shared<page_socket>(stream_.release_socket(), fe_)->accept(std::move(req_));
    } else if (target.path == "/" &&
               (req_.method() == http::verb::get || req_.method() == http::verb::head)) {
        respond(http::status::ok, "text/html; charset=utf-8", std::string(web::page_html()));
    } else if (target.path == "/shot.png" && req_.method() == http::verb::get) {
        std::string name;
        try {
            std::string png = fe_.screenshot(name);
            respond(http::status::ok, "image/png", std::move(png), "attachment; filename=\"" + name + "\"");
        } catch (const std::exception& e) {
            respond(http::status::internal_server_error, "text/plain; charset=utf-8",
                    std::string("No screenshot: ") + e.what() + "\n");
        }
    } else {
        respond(http::status::not_found, "text/plain; charset=utf-8", "Not found.\n");
    }
}

void request_handler::respond(http::status status, std::string_view type, std::string body,
                              std::string disposition) {
    res_ = http::response<http::string_body>(status, req_.version());
    if (!disposition.empty()) res_.set(http::field::content_disposition, disposition);
    res_.set(http::field::content_type, beast::string_view(type.data(), type.size()));
    res_.set(http::field::cache_control, "no-store");
    res_.set("Referrer-Policy", "no-referrer");
    res_.set("X-Frame-Options", "DENY");
    res_.keep_alive(false);
    res_.body() = std::move(body);
    res_.prepare_payload();
    if (req_.method() == http::verb::head) res_.body().clear();
    http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code, std::size_t) {
        beast::error_code ec;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    });
}

} // namespace

std::unique_ptr<frontend> make_web_frontend(std::string& error) {
    const char* value = std::getenv("PC_WEB");
    const auto where = web::parse_address(value ? value : "", error);
    if (!where) return nullptr;
    try {
        auto fe = std::make_unique<web_frontend>(*where, error);
        if (!fe->listening()) return nullptr;
        return fe;
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

} // namespace pc

#else

namespace pc {
std::unique_ptr<frontend> make_web_frontend(std::string& error) {
    error = "this build has no web support (install libboost-dev)";
    return nullptr;
}
} // namespace pc

#endif
