#include "server/server.h"

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <semaphore>
#include <sstream>
#include <string_view>

#include "compiler/pipeline.h"
#include "formats/constant_setting.h"
#include "json/views.h"
#include "server/embedded.h"

namespace vmlab::server {

namespace {

using Json = nlohmann::json;
namespace views = vmlab::json;

// A user's mistake in a request: answered with its status and the message as JSON.
struct BadRequest {
    int status;
    std::string message;
};

void send_json(httplib::Response& response, const Json& body, int status = 200) {
    response.status = status;
    // Replacement characters instead of an exception for a program that prints no text but
    // may echo bytes of the request back.
    // With the charset named, the HTTP library leaves the answer uncompressed: on a local
    // connection its brotli, at the highest quality, costs more than the bytes it saves
    // (0.7 s for the 360 KB views of a 200-line program).
    response.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                         "application/json; charset=utf-8");
}

void send_error(httplib::Response& response, int status, const std::string& message) {
    send_json(response, {{"error", message}}, status);
}

std::string_view content_type(std::string_view path) {
    const auto ends_with = [&path](std::string_view suffix) { return path.ends_with(suffix); };
    if (ends_with(".html"))
        return "text/html; charset=utf-8";
    if (ends_with(".css"))
        return "text/css; charset=utf-8";
    if (ends_with(".js"))
        return "text/javascript; charset=utf-8";
    if (ends_with(".svg"))
        return "image/svg+xml";
    if (ends_with(".png"))
        return "image/png";
    return "application/octet-stream";
}

const EmbeddedFile* find_web_file(std::string_view path) {
    for (std::size_t i = 0; i < web_files_count; ++i) {
        if (web_files[i].path == path)
            return &web_files[i];
    }
    return nullptr;
}

// The machine an example is for, from its file name's extension; empty for files that are
// not programs (expected outputs, arguments).
std::string_view example_machine(std::string_view path, bool& listing) {
    listing = false;
    if (path.ends_with(".vml"))
        return "stack";
    if (path.ends_with(".sm")) {
        listing = true;
        return "stack";
    }
    if (path.ends_with(".reg"))
        return "register";
    if (path.ends_with(".si"))
        return "bytesized";
    if (path.ends_with(".mem"))
        return "memory";
    return {};
}

std::string_view example_file(std::string_view path) {
    for (std::size_t i = 0; i < example_files_count; ++i) {
        if (example_files[i].path == path)
            return example_files[i].contents;
    }
    return {};
}

// The step limit an example's argument file sets with "--max-steps N"; null when it sets none.
Json example_max_steps(std::string_view args) {
    std::istringstream words{std::string(args)};
    std::string word;
    while (words >> word) {
        if (word == "--max-steps" && words >> word) {
            try {
                return std::stoull(word);
            } catch (const std::exception&) {
            }
        }
    }
    return nullptr;
}

// The constants an example's argument file sets with "--const I=V"; a setting that does not
// read is left out, as the page has nowhere to say so.
Json example_constants(std::string_view args) {
    Json constants = Json::array();
    for (int i = 0; i < formats::constant_table_size; ++i)
        constants.push_back(0);
    std::istringstream words{std::string(args)};
    std::string word;
    while (words >> word) {
        if (word != "--const" || !(words >> word))
            continue;
        if (const auto setting = formats::read_constant_setting(word).setting)
            constants[static_cast<std::size_t>(setting->index)] = setting->value;
    }
    return constants;
}

// An example's argument file: "NAME.EXT.args", or "NAME.args" beside a source program.
std::string_view example_args(const std::string& path) {
    const std::string_view args = example_file(path + ".args");
    const std::size_t dot = path.rfind('.');
    if (!args.empty() || dot == std::string::npos)
        return args;
    return example_file(path.substr(0, dot) + ".args");
}

Json examples_view() {
    Json examples = Json::array();
    for (std::size_t i = 0; i < example_files_count; ++i) {
        const EmbeddedFile& file = example_files[i];
        bool listing = false;
        const std::string_view machine = example_machine(file.path, listing);
        if (machine.empty())
            continue;
        const std::string path(file.path);
        examples.push_back({{"name", path},
                            {"machine", machine},
                            {"listing", listing},
                            {"text", file.contents},
                            {"constants", example_constants(example_args(path))},
                            {"max_steps", example_max_steps(example_args(path))}});
    }
    return examples;
}

Json parse_body(const httplib::Request& request) {
    Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded())
        throw BadRequest{400, "the request body is not valid JSON"};
    if (!body.is_object())
        throw BadRequest{400, "the request body must be a JSON object"};
    return body;
}

std::string text_field(const Json& body, const char* name) {
    const auto found = body.find(name);
    if (found == body.end() || !found->is_string())
        throw BadRequest{400, std::string("\"") + name + "\" must be a string"};
    return found->get<std::string>();
}

std::uint64_t count_field(const Json& body, const char* name, std::uint64_t fallback) {
    const auto found = body.find(name);
    if (found == body.end() || found->is_null())
        return fallback;
    if (!found->is_number_unsigned() && !(found->is_number_integer() && *found >= 0))
        throw BadRequest{400, std::string("\"") + name + "\" must be a whole number >= 0"};
    return found->get<std::uint64_t>();
}

views::RunRequest run_request(const Json& body) {
    views::RunRequest request;
    const std::string machine = text_field(body, "machine");
    const auto kind = views::machine_from_name(machine);
    if (!kind)
        throw BadRequest{400, "unknown machine '" + machine +
                                  "' (stack, register, inlined, bytesized or memory)"};
    request.machine = *kind;
    request.text = text_field(body, "text");
    if (const auto listing = body.find("listing"); listing != body.end()) {
        if (!listing->is_boolean())
            throw BadRequest{400, "\"listing\" must be true or false"};
        request.listing = listing->get<bool>();
    }
    request.max_steps = count_field(body, "max_steps", 0);
    request.from_step = count_field(body, "from_step", 0);
    request.max_trace = count_field(body, "max_trace", 0);
    request.memory_cells = static_cast<int>(std::min<std::uint64_t>(
        count_field(body, "memory_cells", 16), static_cast<std::uint64_t>(1) << 20));
    if (const auto constants = body.find("constants"); constants != body.end()) {
        if (!constants->is_array() || constants->size() > request.constants.size())
            throw BadRequest{400, "\"constants\" must be a list of at most 10 numbers"};
        for (std::size_t i = 0; i < constants->size(); ++i) {
            const auto& value = (*constants)[i];
            if (!value.is_number_integer() || value < INT32_MIN || value > INT32_MAX)
                throw BadRequest{400, "\"constants\" must hold 32-bit integers"};
            request.constants[i] = value.get<int>();
        }
    }
    return request;
}

}  // namespace

struct Server::Impl {
    ServerOptions options;
    httplib::Server http;
    std::counting_semaphore<> runs;
    Json examples = examples_view();

    explicit Impl(ServerOptions chosen)
        : options(std::move(chosen)),
          runs(static_cast<std::ptrdiff_t>(std::max<std::size_t>(options.runs_at_once, 1))) {
        const std::size_t threads = std::max<std::size_t>(options.threads, 1);
        http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        http.set_payload_max_length(options.max_body);
        http.set_read_timeout(options.io_timeout);
        http.set_write_timeout(options.io_timeout);
        http.set_keep_alive_timeout(5);
        routes();
    }

    // Runs work for a request in one of the slots for runs, or answers 503 when none frees up
    // in time; a BadRequest it throws becomes its 4xx answer.
    template <class Work>
    void guarded(const httplib::Request& request, httplib::Response& response, Work work) {
        try {
            const Json body = parse_body(request);
            if (!runs.try_acquire_for(options.wait_for_run))
                throw BadRequest{503, "the server is busy; try again"};
            struct Release {
                std::counting_semaphore<>& slots;
                ~Release() { slots.release(); }
            } release{runs};
            send_json(response, work(body));
        } catch (const BadRequest& bad) {
            send_error(response, bad.status, bad.message);
        } catch (const std::bad_alloc&) {
            send_error(response, 503, "out of memory for this request");
        }
    }

    void routes() {
        http.Get("/api/examples", [this](const httplib::Request&, httplib::Response& response) {
            send_json(response, examples);
        });
        http.Get("/api/limits", [this](const httplib::Request&, httplib::Response& response) {
            const views::RunLimits& limits = options.limits;
            send_json(response, {{"max_body", options.max_body},
                                 {"max_steps", limits.max_steps},
                                 {"max_trace", limits.max_trace},
                                 {"max_output", limits.max_output},
                                 {"max_stack", limits.max_stack},
                                 {"max_timed_steps", limits.max_timed_steps},
                                 {"time_limit_ms", limits.time_limit.count()}});
        });
        http.Post(
            "/api/compile", [this](const httplib::Request& request, httplib::Response& response) {
                guarded(request, response, [this](const Json& body) {
                    CompileOptions compiling;
                    compiling.max_bytecode = options.max_code;
                    return views::compilation_view(compile(text_field(body, "source"), compiling));
                });
            });
        http.Post("/api/run", [this](const httplib::Request& request, httplib::Response& response) {
            guarded(request, response, [this](const Json& body) {
                return views::run_view(run_request(body), options.limits);
            });
        });
        http.Post("/api/time",
                  [this](const httplib::Request& request, httplib::Response& response) {
                      guarded(request, response, [this](const Json& body) {
                          return views::timing_view(text_field(body, "source"), options.limits);
                      });
                  });
        // The page: a path is looked up in the built-in table and never touches the disk.
        http.Get(R"(/([A-Za-z0-9_.\-/]*))",
                 [](const httplib::Request& request, httplib::Response& response) {
                     std::string path = request.matches[1];
                     if (path.empty())
                         path = "index.html";
                     if (path == "favicon.ico")  // asked for by browsers whatever the page says
                         path = "favicon.svg";
                     const EmbeddedFile* file = find_web_file(path);
                     if (file == nullptr) {
                         send_error(response, 404, "no such page: /" + path);
                         return;
                     }
                     response.set_content(std::string(file->contents),
                                          std::string(content_type(path)).c_str());
                 });
        http.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
            if (!response.body.empty())
                return;  // a handler has answered already
            switch (response.status) {
                case 404: send_error(response, 404, "no such route: " + request.path); break;
                case 405: send_error(response, 405, "method not allowed"); break;
                case 413: send_error(response, 413, "the request body is too large"); break;
                default:
                    send_error(response, response.status,
                               "request failed with status " + std::to_string(response.status));
            }
        });
        http.set_exception_handler(
            [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
                send_error(response, 500, "internal error");
            });
    }
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() = default;

std::optional<int> Server::bind(std::string& problem) {
    const ServerOptions& options = impl_->options;
    if (options.port < 0 || options.port > 65535) {
        problem = "port " + std::to_string(options.port) + " is not from 0 to 65535";
        return std::nullopt;
    }
    if (options.port == 0) {
        const int port = impl_->http.bind_to_any_port(options.host);
        if (port > 0)
            return port;
    } else if (impl_->http.bind_to_port(options.host, options.port)) {
        return options.port;
    }
    problem = "cannot listen on " + options.host + ":" + std::to_string(options.port);
    return std::nullopt;
}

void Server::serve() {
    impl_->http.listen_after_bind();
}

void Server::stop() {
    impl_->http.stop();
}

}  // namespace vmlab::server
