#include "server/server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "server/api.h"
#include "server/http.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace vmlab::server {

namespace {

using Clock = std::chrono::steady_clock;

// ---- Sockets, the same on POSIX and Windows ------------------------------------------------

#ifdef _WIN32
using Socket = SOCKET;
const Socket no_socket = INVALID_SOCKET;
using PollEntry = WSAPOLLFD;

int poll_sockets(std::vector<PollEntry>& entries, int timeout_ms) {
    return WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), timeout_ms);
}
void close_socket(Socket socket) {
    closesocket(socket);
}
bool would_block() {
    return WSAGetLastError() == WSAEWOULDBLOCK;
}
bool address_in_use(int error) {
    return error == WSAEADDRINUSE;
}
int last_error() {
    return WSAGetLastError();
}
void set_nonblocking(Socket socket) {
    u_long on = 1;
    ioctlsocket(socket, FIONBIO, &on);
}
// A listening socket of its own: without it Windows lets a second program bind the port.
void set_listen_options(Socket socket) {
    int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
}
int send_some(Socket socket, const char* data, std::size_t size) {
    return send(socket, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
}
int receive_some(Socket socket, char* data, std::size_t size) {
    return recv(socket, data, static_cast<int>(size), 0);
}
void shutdown_sending(Socket socket) {
    shutdown(socket, SD_SEND);
}

struct SocketLibrary {
    SocketLibrary() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~SocketLibrary() { WSACleanup(); }
};
#else
using Socket = int;
const Socket no_socket = -1;
using PollEntry = pollfd;

int poll_sockets(std::vector<PollEntry>& entries, int timeout_ms) {
    return ::poll(entries.data(), entries.size(), timeout_ms);
}
void close_socket(Socket socket) {
    ::close(socket);
}
bool would_block() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}
bool address_in_use(int error) {
    return error == EADDRINUSE;
}
int last_error() {
    return errno;
}
void set_nonblocking(Socket socket) {
    const int flags = fcntl(socket, F_GETFL, 0);
    fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}
// SO_REUSEADDR lets a restarted server bind while old connections linger; it does not let two
// sockets listen on one port. SO_REUSEPORT, which would, is never set.
void set_listen_options(Socket socket) {
    int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}
int send_some(Socket socket, const char* data, std::size_t size) {
#ifdef MSG_NOSIGNAL
    const int flags = MSG_NOSIGNAL;  // a client gone must not end the process with SIGPIPE
#else
    const int flags = 0;
#endif
    return static_cast<int>(::send(socket, data, std::min<std::size_t>(size, 1 << 20), flags));
}
int receive_some(Socket socket, char* data, std::size_t size) {
    return static_cast<int>(::recv(socket, data, size, 0));
}
void shutdown_sending(Socket socket) {
    ::shutdown(socket, SHUT_WR);
}

struct SocketLibrary {};
#endif

int milliseconds_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1000));
}

// Sends all of `bytes` before the deadline; false when the client does not take them in time.
bool send_all(Socket socket, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const int sent = send_some(socket, bytes.data(), bytes.size());
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && !would_block())
            return false;
        if (Clock::now() >= deadline)
            return false;
        std::vector<PollEntry> entry{{}};
        entry[0].fd = socket;
        entry[0].events = POLLOUT;
        poll_sockets(entry, milliseconds_until(deadline));
    }
    return true;
}

// Answers and closes. The answer is sent before the close, and the close only stops sending,
// so that a client still sending its request is not reset before it reads the answer.
void answer_and_close(Socket socket, const HttpAnswer& answer, Clock::time_point deadline) {
    send_all(socket, format_answer(answer), deadline);
    shutdown_sending(socket);
    close_socket(socket);
}

// A connection whose request is still arriving.
struct Arriving {
    Socket socket;
    RequestReader reader;
    Clock::time_point accepted;
    Clock::time_point last_byte;
};

struct Job {
    Socket socket;
    HttpRequest request;
};

}  // namespace

struct Server::Impl {
    SocketLibrary library;
    ServerOptions options;
    Api api;
    Socket listener = no_socket;
    std::atomic<bool> stopping{false};

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;  // requests read in full, waiting for a worker
    bool closing = false;
    const std::string out_of_memory =
        format_answer(error_answer(503, "out of memory for this request"));

    explicit Impl(ServerOptions chosen) : options(std::move(chosen)), api(options) {}

    ~Impl() {
        if (listener != no_socket)
            close_socket(listener);
    }

    Clock::time_point write_deadline() const { return Clock::now() + options.write_timeout; }

    void refuse(Socket socket, int status, std::string_view message) const {
        answer_and_close(socket, error_answer(status, message), write_deadline());
    }

    // False when no connection was waiting.
    bool accept_one(std::vector<Arriving>& arriving) {
        const Socket client = accept(listener, nullptr, nullptr);
        if (client == no_socket)
            return false;
        set_nonblocking(client);
        if (arriving.size() >= options.max_pending) {
            refuse(client, 503, "the server is busy; try again");
            return true;
        }
        const auto now = Clock::now();
        arriving.push_back({client, RequestReader(options.max_head, options.max_body), now, now});
        return true;
    }

    // Reads what has arrived; false when the connection is done with (handed on or closed).
    bool read_some(Arriving& connection) {
        char buffer[16 * 1024];
        const int received = receive_some(connection.socket, buffer, sizeof buffer);
        if (received < 0 && would_block())
            return true;
        if (received <= 0) {
            close_socket(connection.socket);
            return false;
        }
        connection.last_byte = Clock::now();
        switch (
            connection.reader.feed(std::string_view(buffer, static_cast<std::size_t>(received)))) {
            case RequestReader::State::reading: return true;
            case RequestReader::State::refused:
                answer_and_close(connection.socket, connection.reader.refusal(), write_deadline());
                return false;
            case RequestReader::State::complete:
                hand_over(connection.socket, connection.reader.take_request());
                return false;
        }
        return false;
    }

    // False when the connection has used up its time and was answered 408.
    bool in_time(const Arriving& connection, Clock::time_point now) const {
        if (now - connection.accepted < options.request_timeout &&
            now - connection.last_byte < options.read_timeout)
            return true;
        refuse(connection.socket, 408, "the request did not arrive in time");
        return false;
    }

    void hand_over(Socket socket, HttpRequest request) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (queue.size() < options.max_queued) {
                queue.push_back({socket, std::move(request)});
                wake.notify_one();
                return;
            }
        }
        refuse(socket, 503, "the server is busy; try again");
    }

    void work() {
        while (true) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return closing || !queue.empty(); });
                if (queue.empty())
                    return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            try {
                answer_and_close(job.socket, api.answer(job.request), write_deadline());
            } catch (const std::bad_alloc&) {
                // The answer itself did not fit: a short one, from memory already held.
                send_all(job.socket, out_of_memory, write_deadline());
                shutdown_sending(job.socket);
                close_socket(job.socket);
            }
        }
    }

    void serve() {
        std::vector<std::thread> workers;
        for (std::size_t i = 0; i < std::max<std::size_t>(options.threads, 1); ++i) {
            try {
                workers.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                if (workers.empty())
                    throw;  // no thread at all: nothing could answer
                break;      // fewer workers, all the same
            }
        }
        std::vector<Arriving> arriving;
        std::vector<PollEntry> entries;
        while (!stopping && listener != no_socket) {
            entries.assign(arriving.size() + 1, PollEntry{});
            entries[0].fd = listener;
            entries[0].events = POLLIN;
            for (std::size_t i = 0; i < arriving.size(); ++i) {
                entries[i + 1].fd = arriving[i].socket;
                entries[i + 1].events = POLLIN;
            }
            // A short wait, so that time-outs and stop() are seen soon.
            if (poll_sockets(entries, 100) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto now = Clock::now();
            std::vector<Arriving> still;
            still.reserve(arriving.size() + 1);
            for (std::size_t i = 0; i < arriving.size(); ++i) {
                const bool ready = (entries[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
                if (ready ? read_some(arriving[i]) && in_time(arriving[i], now)
                          : in_time(arriving[i], now))
                    still.push_back(std::move(arriving[i]));
            }
            arriving = std::move(still);
            // A few at a time, so that a flood cannot starve the connections already here.
            if ((entries[0].revents & POLLIN) != 0) {
                for (int i = 0; i < 16 && accept_one(arriving); ++i) {
                }
            }
        }
        for (const Arriving& connection : arriving)
            close_socket(connection.socket);
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
            // Requests not yet taken are dropped with the server.
            for (const Job& job : queue)
                close_socket(job.socket);
            queue.clear();
        }
        wake.notify_all();
        for (std::thread& worker : workers)
            worker.join();
        if (listener != no_socket) {
            close_socket(listener);
            listener = no_socket;
        }
    }
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() = default;

std::optional<int> Server::bind(std::string& problem) {
    Impl& impl = *impl_;
    const ServerOptions& options = impl.options;
    const std::string where = options.host + ":" + std::to_string(options.port);
    if (options.port < 0 || options.port > 65535) {
        problem = "port " + std::to_string(options.port) + " is not from 0 to 65535";
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(options.port);
    if (getaddrinfo(options.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
        problem = "cannot listen on " + where + ": unknown address";
        return std::nullopt;
    }
    int error = 0;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        const Socket socket =
            ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (socket == no_socket) {
            error = last_error();
            continue;
        }
        set_listen_options(socket);
        if (::bind(socket, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0 &&
            listen(socket, 64) == 0) {
            impl.listener = socket;
            break;
        }
        error = last_error();
        close_socket(socket);
    }
    freeaddrinfo(found);
    if (impl.listener == no_socket) {
        problem = "cannot listen on " + where + ": " +
                  (address_in_use(error) ? std::string("address already in use")
                                         : std::string(std::strerror(error)));
        return std::nullopt;
    }
    set_nonblocking(impl.listener);
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    getsockname(impl.listener, reinterpret_cast<sockaddr*>(&bound), &size);
    const int bound_port = bound.ss_family == AF_INET6
                               ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                               : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    impl.api.set_port(bound_port);
    return bound_port;
}

void Server::serve() {
    impl_->serve();
}

void Server::stop() {
    impl_->stopping = true;
}

}  // namespace vmlab::server
