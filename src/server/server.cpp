#include "server/server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "server/allocator.h"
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
#if defined(__linux__)
#include <sched.h>
#endif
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

// A socket that wakes the polling thread when a worker has an answer: a loopback datagram
// socket connected to itself, which poll() watches on POSIX and Windows alike.
struct Waker {
    Socket socket = no_socket;

    Waker() {
        socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (socket == no_socket)
            return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close_socket(socket);
            socket = no_socket;
            return;
        }
        set_nonblocking(socket);
    }
    ~Waker() {
        if (socket != no_socket)
            close_socket(socket);
    }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    void wake() const {
        if (socket != no_socket)
            send_some(socket, "!", 1);
    }
    void drain() const {
        char bytes[64];
        while (socket != no_socket && receive_some(socket, bytes, sizeof bytes) > 0) {
        }
    }
};

// A connection whose request is still arriving.
struct Arriving {
    Socket socket;
    RequestReader reader;
    Clock::time_point accepted;
    Clock::time_point last_byte;
    bool continued = false;  // the interim answer to "Expect: 100-continue" has gone
};

// A request read in full, with the flag that stops its work: set when its client has gone or
// the server is stopping.
struct Job {
    Socket socket;
    HttpRequest request;
    std::shared_ptr<std::atomic<bool>> stop;
};

// A connection whose request a worker answers; its client is watched for going away.
struct InFlight {
    Socket socket;
    std::shared_ptr<std::atomic<bool>> stop;
    bool gone = false;
};

// An answer being sent, as fast as the client takes it, until its deadline.
struct Outgoing {
    Socket socket;
    std::string bytes;
    std::size_t sent = 0;
    Clock::time_point deadline;
};

struct Finished {
    Socket socket;
    std::string bytes;
};

// Sends what the socket takes now; true when all of it has gone or the connection failed.
bool send_now(Outgoing& out) {
    while (out.sent < out.bytes.size()) {
        const int sent =
            send_some(out.socket, out.bytes.data() + out.sent, out.bytes.size() - out.sent);
        if (sent > 0) {
            out.sent += static_cast<std::size_t>(sent);
            continue;
        }
        return sent < 0 && !would_block();
    }
    return true;
}

// The close only stops sending before it closes, so that a client still sending its request
// is not reset before it reads the answer.
void finish_connection(Socket socket) {
    shutdown_sending(socket);
    close_socket(socket);
}

}  // namespace

// Only the polling thread touches the sockets: it reads requests, hands those read in full to
// the workers, watches their clients, and writes the answers the workers hand back. A client
// that reads slowly or not at all costs its answer's bytes until the write time-out, never a
// worker.
struct Server::Impl {
    SocketLibrary library;
    ServerOptions options;
    Api api;
    Socket listener = no_socket;
    std::atomic<bool> stopping{false};
    Waker waker;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;           // requests read in full, waiting for a worker
    std::vector<Finished> finished;  // answers made, waiting for the polling thread
    bool closing = false;

    // Owned by the polling thread.
    std::vector<Arriving> arriving;
    std::vector<InFlight> in_flight;
    std::vector<Outgoing> outgoing;

    explicit Impl(ServerOptions chosen) : options(std::move(chosen)), api(options) {}

    ~Impl() {
        if (listener != no_socket)
            close_socket(listener);
    }

    void send_answer(Socket socket, std::string bytes) {
        Outgoing out{socket, std::move(bytes), 0, Clock::now() + options.write_timeout};
        if (send_now(out))
            finish_connection(socket);
        else
            outgoing.push_back(std::move(out));
    }

    void refuse(Socket socket, int status, std::string_view message) {
        send_answer(socket, format_answer(error_answer(status, message)));
    }

    // False when no connection was waiting.
    bool accept_one() {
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
            case RequestReader::State::reading:
                if (connection.reader.expects_continue() && !connection.continued) {
                    // A few bytes into an empty socket: they go at once or the client is gone.
                    send_some(connection.socket, continue_answer.data(), continue_answer.size());
                    connection.continued = true;
                }
                return true;
            case RequestReader::State::refused:
                send_answer(connection.socket, format_answer(connection.reader.refusal()));
                return false;
            case RequestReader::State::complete:
                hand_over(connection.socket, connection.reader.take_request());
                return false;
        }
        return false;
    }

    // False when the connection has used up its time and was answered 408.
    bool in_time(const Arriving& connection, Clock::time_point now) {
        if (now - connection.accepted < options.request_timeout &&
            now - connection.last_byte < options.read_timeout)
            return true;
        refuse(connection.socket, 408, "the request did not arrive in time");
        return false;
    }

    std::size_t unsent() const {
        std::size_t bytes = 0;
        for (const Outgoing& out : outgoing)
            bytes += out.bytes.size() - out.sent;
        return bytes;
    }

    void hand_over(Socket socket, HttpRequest request) {
        if (unsent() > options.max_unsent) {
            refuse(socket, 503, "the server is busy; try again");
            return;
        }
        auto stop = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (queue.size() < options.max_queued) {
                queue.push_back({socket, std::move(request), stop});
                in_flight.push_back({socket, stop});
                wake.notify_one();
                return;
            }
        }
        refuse(socket, 503, "the server is busy; try again");
    }

    // A client whose connection has ended (or failed) will not read its answer: its work is
    // stopped. Bytes it sends after its request are read and dropped.
    static void watch(InFlight& flight) {
        char buffer[4096];
        const int received = receive_some(flight.socket, buffer, sizeof buffer);
        if (received == 0 || (received < 0 && !would_block())) {
            flight.gone = true;
            flight.stop->store(true);
        }
    }

    // The answers the workers have made go out (or, for a client gone, are dropped).
    void take_finished() {
        std::vector<Finished> done;
        {
            std::lock_guard<std::mutex> lock(mutex);
            done.swap(finished);
        }
        for (Finished& answer : done) {
            const auto flight =
                std::find_if(in_flight.begin(), in_flight.end(),
                             [&](const InFlight& f) { return f.socket == answer.socket; });
            const bool gone = flight != in_flight.end() && flight->gone;
            if (flight != in_flight.end())
                in_flight.erase(flight);
            if (gone)
                close_socket(answer.socket);
            else
                send_answer(answer.socket, std::move(answer.bytes));
        }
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
            std::string bytes;
            try {
                bytes = format_answer(api.answer(job.request, job.stop.get()));
            } catch (const std::bad_alloc&) {
                // The answer itself did not fit: a short one, from memory already held.
                bytes = out_of_memory;
            }
            const Socket socket = job.socket;
            job = Job{};  // the request's memory goes back with the rest
            give_back_free_memory();
            {
                std::lock_guard<std::mutex> lock(mutex);
                finished.push_back({socket, std::move(bytes)});
            }
            waker.wake();
        }
    }

    void poll_once(bool reading, int timeout_ms) {
        std::vector<PollEntry> entries;
        entries.reserve(2 + arriving.size() + in_flight.size() + outgoing.size());
        constexpr std::size_t none = static_cast<std::size_t>(-1);
        // The entry's place, or none for a socket not watched (Windows refuses an invalid one).
        const auto add = [&entries](Socket socket, short events) {
            if (socket == no_socket)
                return none;
            PollEntry entry{};
            entry.fd = socket;
            entry.events = events;
            entries.push_back(entry);
            return entries.size() - 1;
        };
        const std::size_t listener_at = add(reading ? listener : no_socket, POLLIN);
        const std::size_t waker_at = add(waker.socket, POLLIN);
        std::vector<std::size_t> arriving_at;
        for (const Arriving& connection : arriving)
            arriving_at.push_back(add(connection.socket, POLLIN));
        std::vector<std::size_t> in_flight_at;
        for (const InFlight& flight : in_flight)
            in_flight_at.push_back(add(flight.gone ? no_socket : flight.socket, POLLIN));
        std::vector<std::size_t> outgoing_at;
        for (const Outgoing& out : outgoing)
            outgoing_at.push_back(add(out.socket, POLLOUT));
        // Without a waker the wait is short, so that answers still go out soon.
        const int wait = waker.socket == no_socket ? std::min(timeout_ms, 5) : timeout_ms;
        if (entries.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        else if (poll_sockets(entries, wait) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto ready = [&entries](std::size_t at, short events) {
            return at != none && (entries[at].revents & (events | POLLHUP | POLLERR)) != 0;
        };
        if (ready(waker_at, POLLIN))
            waker.drain();
        for (std::size_t i = 0; i < in_flight.size(); ++i) {
            if (ready(in_flight_at[i], POLLIN))
                watch(in_flight[i]);
        }
        const auto now = Clock::now();
        std::vector<Outgoing> still_out;
        std::size_t freed = 0;
        for (std::size_t i = 0; i < outgoing.size(); ++i) {
            Outgoing& out = outgoing[i];
            const bool done = ready(outgoing_at[i], POLLOUT) && send_now(out);
            if (done)
                finish_connection(out.socket);
            else if (now >= out.deadline)
                close_socket(out.socket);
            if (done || now >= out.deadline)
                freed += out.bytes.size();
            else
                still_out.push_back(std::move(out));
        }
        outgoing = std::move(still_out);
        // A large answer sent is memory this thread frees: it goes back too.
        if (freed >= (1u << 20))
            give_back_free_memory();
        take_finished();
        if (!reading)
            return;
        std::vector<Arriving> still;
        still.reserve(arriving.size() + 1);
        std::vector<Arriving> current = std::move(arriving);
        arriving.clear();
        for (std::size_t i = 0; i < current.size(); ++i) {
            const bool readable = ready(arriving_at[i], POLLIN);
            if (readable ? read_some(current[i]) && in_time(current[i], now)
                         : in_time(current[i], now))
                still.push_back(std::move(current[i]));
        }
        arriving = std::move(still);
        // A few at a time, so that a flood cannot starve the connections already here.
        if (listener_at != none && (entries[listener_at].revents & POLLIN) != 0) {
            for (int i = 0; i < 16 && accept_one(); ++i) {
            }
        }
    }

    void serve() {
        limit_allocator_arenas(static_cast<int>(std::max<std::size_t>(options.runs_at_once, 1)) +
                               1);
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
        // A short wait, so that time-outs and stop() are seen soon.
        while (!stopping && listener != no_socket)
            poll_once(true, 100);
        drain();
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
        }
        wake.notify_all();
        for (std::thread& worker : workers)
            worker.join();
        for (const Finished& answer : finished)
            close_socket(answer.socket);
        finished.clear();
        in_flight.clear();
    }

    // A stop takes no new connection, drops those whose request has not arrived, and gives
    // the answers in flight a second to be made and sent; then the work still going is stopped
    // inside its stage and its connection closed.
    void drain() {
        if (listener != no_socket) {
            close_socket(listener);
            listener = no_socket;
        }
        for (const Arriving& connection : arriving)
            close_socket(connection.socket);
        arriving.clear();
        const auto deadline = Clock::now() + options.stop_grace;
        for (Outgoing& out : outgoing)
            out.deadline = std::min(out.deadline, deadline);
        while ((!in_flight.empty() || !outgoing.empty()) && Clock::now() < deadline)
            poll_once(false, milliseconds_until(deadline));
        std::lock_guard<std::mutex> lock(mutex);
        for (InFlight& flight : in_flight)
            flight.stop->store(true);
        for (const Job& job : queue)
            close_socket(job.socket);
        for (const Job& job : queue) {
            std::erase_if(in_flight, [&](const InFlight& f) { return f.socket == job.socket; });
        }
        queue.clear();
        for (const Outgoing& out : outgoing)
            close_socket(out.socket);
        outgoing.clear();
    }

    const std::string out_of_memory =
        format_answer(error_answer(503, "out of memory for this request"));
};

namespace {

// The cores this process may run on: those of its affinity mask where the system tells it.
std::size_t usable_cores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// More runs at once than cores only makes each slower: past the time limit, all of them are
// then answered 503 after doing their work for nothing, where fewer at once would each have
// been answered, the others waiting for a slot.
ServerOptions within_cores(ServerOptions options) {
    options.runs_at_once = std::min(options.runs_at_once, usable_cores());
    return options;
}

}  // namespace

Server::Server(ServerOptions options)
    : impl_(std::make_unique<Impl>(within_cores(std::move(options)))) {}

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

namespace {

// A lock-free atomic is all a signal handler may touch.
std::atomic<std::atomic<bool>*> stop_flag_for_signals{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void stop_on_signal(int signal) {
    if (std::atomic<bool>* flag = stop_flag_for_signals.load())
        flag->store(true);
    std::signal(signal, SIG_DFL);  // a second one ends the process at once
}

}  // namespace

void Server::stop_on_signals() {
    stop_flag_for_signals.store(&impl_->stopping);
    std::signal(SIGINT, stop_on_signal);
    std::signal(SIGTERM, stop_on_signal);
}

Server::~Server() {
    std::atomic<bool>* mine = &impl_->stopping;
    stop_flag_for_signals.compare_exchange_strong(mine, nullptr);
}

}  // namespace vmlab::server
