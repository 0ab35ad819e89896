/*
 * Turns an HTTP request already read in full into an answer. A network request passes through
 * answer, answer_from, checked and routed, and a POST route goes on to post; a call from within
 * the process skips checked and the Origin and Content-Type tests. Helpers throw BadRequest when a
 * field or header cannot be used, and answer_from is where that becomes a status and a JSON
 * message. The constructor fills examples_ from the built-in table, and requests then just read
 * it. Work in post holds a slot, where there are slots, from the parsed body until the answer is
 * built.
 */
#include "server/api.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <sstream>

#include "compiler/pipeline.h"
#include "formats/constant_setting.h"
#include "json/compact_views.h"
#include "json/instructions.h"
#include "json/views.h"
#include "server/embedded.h"

namespace vmlab::server {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace views = vmlab::json;

// A request that cannot be answered as asked: its status and the message, sent as JSON.
struct BadRequest {
    // The struct does not derive from std::exception, so answer_from needs a handler of its own
    // for it; the general one would not catch it.
    int status;
    std::string message;
};

// Chosen by the name's ending, with regard to case: "app.js" gives text/javascript, and an ending
// not listed falls through to application/octet-stream. format_answer sends nosniff, which keeps
// browsers from guessing another type, so a new kind of page file needs its own line here.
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

// The requested path is compared with the names in the table and is not opened as a file. The
// result points into that table, so the caller frees nothing; null means no such name.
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
    // Set before any return, so a value left in the caller's variable cannot show through. The
    // ".sm" ending shares the stack machine with ".vml", and this flag tells the two apart.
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

// Empty for a path that is not in the table, which example_args takes as the sign to try its
// second name.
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
        // The inner read moves on to the word after the flag: with "--max-steps 500" word becomes
        // "500" and the result is 500. When stoull throws, the search goes on, so the first value
        // that reads wins.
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
    // Starts as one zero for each entry of the constant table, so an example that sets nothing
    // still gets a list of full length.
    Json constants = Json::array();
    for (int i = 0; i < formats::constant_table_size; ++i)
        constants.push_back(0);
    std::istringstream words{std::string(args)};
    std::string word;
    while (words >> word) {
        // A flag that ends the text has no value to read; the stream has then failed and the
        // loop's next test ends it. When two settings name the same index, the later one replaces
        // the earlier.
        if (word != "--const" || !(words >> word))
            continue;
        if (const auto setting = formats::read_constant_setting(word).setting)
            constants[static_cast<std::size_t>(setting->index)] = setting->value;
    }
    return constants;
}

// An example's argument file: "NAME.EXT.args", or "NAME.args" beside a source program.
std::string_view example_args(const std::string& path) {
    // For "loops/sum.vml" the names tried are "loops/sum.vml.args" and then "loops/sum.args". The
    // view returned points into the built-in table and not into the names put together here, so it
    // outlives them.
    const std::string_view args = example_file(path + ".args");
    const std::size_t dot = path.rfind('.');
    if (!args.empty() || dot == std::string::npos)
        return args;
    return example_file(path.substr(0, dot) + ".args");
}

// Argument files and the like have no machine and are left out of the list, though they stay in
// the table where example_args finds them.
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

// The status and content type stay at HttpAnswer's defaults. The -1 given to dump asks for compact
// text on one line.
HttpAnswer json_answer(const Json& body) {
    HttpAnswer answer;
    // Replacement characters instead of an exception for a program that prints no text but
    // may echo bytes of the request back.
    answer.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return answer;
}

// HTTP wants a 405 to name the methods that are allowed; format_answer writes the Allow header
// when this field is not empty.
HttpAnswer not_allowed(std::string_view allow) {
    HttpAnswer answer =
        error_answer(405, "method not allowed; this route takes " + std::string(allow));
    answer.allow = allow;
    return answer;
}

// The last argument turns exceptions off, so bad text comes back as a discarded value and becomes
// a 400 here; as a std::exception it would reach answer_from and become a 500. The object test
// lets the field readers look names up without testing the type again.
Json parse_body(const std::string& text) {
    Json body = Json::parse(text, nullptr, false);
    if (body.is_discarded())
        throw BadRequest{400, "the request body is not valid JSON"};
    if (!body.is_object())
        throw BadRequest{400, "the request body must be a JSON object"};
    return body;
}

// A missing field, a null and a value of another type get the same 400; an empty string passes.
std::string text_field(const Json& body, const char* name) {
    const auto found = body.find(name);
    if (found == body.end() || !found->is_string())
        throw BadRequest{400, std::string("\"") + name + "\" must be a string"};
    return found->get<std::string>();
}

// Missing and null both give the fallback. The parser stores 16 as an unsigned integer and 16.0 as
// a floating-point number, so the first is accepted and the second refused, as is -1.
std::uint64_t count_field(const Json& body, const char* name, std::uint64_t fallback) {
    const auto found = body.find(name);
    if (found == body.end() || found->is_null())
        return fallback;
    if (!found->is_number_unsigned() && !(found->is_number_integer() && *found >= 0))
        throw BadRequest{400, std::string("\"") + name + "\" must be a whole number >= 0"};
    return found->get<std::uint64_t>();
}

// The cells of the machine's memory a request asks for: from 1 to the limit, or 0 for the
// default.
std::uint64_t memory_size_field(const Json& body, const views::RunLimits& limits) {
    // A size of 0 can mean a field left out or a 0 sent, so the body is asked again: a sent 0 is
    // refused, while a missing or null field returns 0 and leaves the default to the run.
    const std::uint64_t size = count_field(body, "memory_size", 0);
    const bool named = body.contains("memory_size") && !body["memory_size"].is_null();
    if (named && (size == 0 || size > limits.max_memory_size)) {
        throw BadRequest{400, "\"memory_size\" must be from 1 to " +
                                  std::to_string(limits.max_memory_size) + " cells"};
    }
    return size;
}

// Fields are read in turn and the first bad one throws, so a request with several mistakes hears
// of one. The whole request is built before run_view is called, so no step runs for a request that
// is refused here.
views::RunRequest run_request(const Json& body, const views::RunLimits& limits) {
    views::RunRequest request;
    const std::string machine = text_field(body, "machine");
    const auto kind = views::machine_from_name(machine);
    if (!kind)
        throw BadRequest{400, "unknown machine '" + machine +
                                  "' (stack, register, inlined, bytesized or memory)"};
    request.machine = *kind;
    request.text = text_field(body, "text");
    // Left out, the field keeps RunRequest's default. A null is refused, unlike in count_field,
    // because it is not a boolean.
    if (const auto listing = body.find("listing"); listing != body.end()) {
        if (!listing->is_boolean())
            throw BadRequest{400, "\"listing\" must be true or false"};
        request.listing = listing->get<bool>();
    }
    if (const auto program = body.find("program"); program != body.end()) {
        if (!program->is_boolean())
            throw BadRequest{400, "\"program\" must be true or false"};
        request.with_program = program->get<bool>();
    }
    request.max_steps = count_field(body, "max_steps", 0);
    request.from_step = count_field(body, "from_step", 0);
    request.max_trace = count_field(body, "max_trace", 0);
    // Lowered to 1048576 rather than refused, and lowered before the cast, since a count such as
    // 5000000000 does not fit an int.
    request.memory_cells = static_cast<int>(std::min<std::uint64_t>(
        count_field(body, "memory_cells", 16), static_cast<std::uint64_t>(1) << 20));
    request.memory_size = memory_size_field(body, limits);
    if (const auto constants = body.find("constants"); constants != body.end()) {
        // A shorter list is accepted: [7, 8] sets the first two constants and the rest keep their
        // defaults. The size test keeps the writes below inside request.constants.
        if (!constants->is_array() || constants->size() > request.constants.size())
            throw BadRequest{400, "\"constants\" must be a list of at most 10 numbers"};
        for (std::size_t i = 0; i < constants->size(); ++i) {
            const auto& value = (*constants)[i];
            // The range is tested on the JSON value, because get<int> converts without checking:
            // 2147483648 is refused here instead of arriving as another number.
            if (!value.is_number_integer() || value < INT32_MIN || value > INT32_MAX)
                throw BadRequest{400, "\"constants\" must hold 32-bit integers"};
            request.constants[i] = value.get<int>();
        }
    }
    return request;
}

// How a compilation is answered: "encoding" ("records", the default, or "columns") and "views"
// (the names of the views to send; all of them without it).
struct CompileAnswerForm {
    // post picks one of two view builders by this flag.
    bool columns = false;
    views::ViewChoice choice;
};

CompileAnswerForm compile_answer_form(const Json& body) {
    CompileAnswerForm form;
    if (const auto encoding = body.find("encoding"); encoding != body.end()) {
        // A JSON value that is not a string differs from both names, so a number or a null is
        // refused without a type test of its own.
        if (*encoding != "records" && *encoding != "columns")
            throw BadRequest{400, "\"encoding\" must be \"records\" or \"columns\""};
        form.columns = *encoding == "columns";
    }
    if (const auto chosen = body.find("views"); chosen != body.end()) {
        if (!chosen->is_array())
            throw BadRequest{400, "\"views\" must be a list of view names"};
        // A list that was sent starts from nothing and adds what it names: [] sends no view,
        // ["tree"] the tree alone, and a repeated name changes nothing. A view added to ViewChoice
        // has to be cleared here and given a name below.
        form.choice = {false, false, false, false, false};
        for (const Json& name : *chosen) {
            if (name == "tokens")
                form.choice.tokens = true;
            else if (name == "tree")
                form.choice.tree = true;
            else if (name == "labelled")
                form.choice.labelled = true;
            else if (name == "bytecode")
                form.choice.bytecode = true;
            else if (name == "variables")
                form.choice.variables = true;
            else
                throw BadRequest{400, "unknown view " + name.dump() +
                                          " (tokens, tree, labelled, bytecode or variables)"};
        }
    }
    return form;
}

bool is_ipv4_literal(std::string_view name) {
    int parts = 0;
    while (true) {
        const std::size_t dot = name.find('.');
        const std::string_view part = name.substr(0, dot);
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        ++parts;
        if (dot == std::string_view::npos)
            return parts == 4;
        name.remove_prefix(dot + 1);
    }
}

bool is_json_type(const std::string* type) {
    if (type == nullptr)
        return false;
    // Parameters and blanks are dropped and case is ignored, so "Application/JSON; charset=utf-8"
    // matches.
    std::string media = lower_case(type->substr(0, type->find(';')));
    std::erase_if(media, [](char c) { return c == ' ' || c == '\t'; });
    return media == "application/json";
}

// A run past the machine memory cap, or stopped, is answered 503 in words; any other end of a
// run is the program's and is shown in its view.
HttpAnswer run_answer(const Json& view, const views::RunLimits& limits) {
    const auto end = view.find("end");
    // A view without an "end" gives an empty status, matches neither case below and is sent as it
    // is.
    const std::string status = end != view.end() ? end->value("status", "") : "";
    if (status == "memory-limit") {
        // The shift turns bytes into MiB: 268435456 is told as 256.
        return error_answer(503, "the run would write more than the server's cap of " +
                                     std::to_string(limits.max_machine_memory >> 20) +
                                     " MiB of machine memory a run");
    }
    if (status == "stopped")
        return error_answer(503, "the run was stopped: the server is stopping or its client left");
    return json_answer(view);
}

HttpAnswer stopped_or(const Json& view, const std::atomic<bool>* stop) {
    // Both signs are asked for: the view must say it was stopped and the caller's flag must be
    // set. With a null flag the view goes out unchanged.
    if (view.value("status", "") == "stopped" && stop != nullptr && stop->load())
        return error_answer(503,
                            "the timing was stopped: the server is stopping or its client left");
    return json_answer(view);
}

// An empty host counts as serving on every address, and the IPv6 form is known with or without its
// brackets.
bool is_wildcard(std::string_view host) {
    return host.empty() || host == "0.0.0.0" || host == "::" || host == "[::]";
}

}  // namespace

// The fields are initialised in the order api.h declares them, so options_ is filled before port_
// reads it. set_port can replace port_ later, and host_allowed reads port_, not options_.port.
Api::Api(ServerOptions options, std::unique_ptr<RunSlots> slots)
    : options_(std::move(options)),
      port_(options_.port),
      slots_(std::move(slots)),
      examples_(examples_view()) {}

// A Host is "NAME" or "NAME:PORT" with the port served; NAME is localhost, a loopback
// address or the address served, or, when serving on every address, any address literal.
bool Api::host_allowed(std::string_view host) const {
    std::string_view name = host;
    std::string_view port;
    // An IPv6 address has colons of its own, so a bracketed one is cut at ']' and not at the last
    // ':'. "[::1]:8080" gives the name "[::1]" and the port ":8080".
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos)
            return false;
        name = host.substr(0, close + 1);
        port = host.substr(close + 1);
    } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon);
    }
    // The port still carries its colon. Clients leave HTTP's default port out of Host, so a
    // missing one passes just when serving on 80; served on 8080, "localhost" is refused and
    // "localhost:8080" goes on.
    if (port.empty() ? port_ != 80 : port != ":" + std::to_string(port_))
        return false;
    const std::string served = lower_case(options_.host);
    const std::string asked = lower_case(name);
    if (asked == "localhost" || asked == "127.0.0.1" || asked == "[::1]")
        return true;
    // Serving on every address leaves no single name to compare with. A literal is accepted
    // because no DNS lookup stands behind it; another name is refused, and so is the empty "[]".
    if (is_wildcard(served))
        return is_ipv4_literal(asked) || (asked.starts_with('[') && asked.size() > 2);
    // options_.host may hold an IPv6 address without brackets while the Host header carries them,
    // so both spellings are compared.
    return asked == served || asked == "[" + served + "]";
}

HttpAnswer Api::answer(const HttpRequest& request, const std::atomic<bool>* stop) {
    return answer_from(request, true, stop);
}

HttpAnswer Api::answer_in_process(const HttpRequest& request) {
    // The network's reader refuses a large body as it arrives; here the body comes whole, so its
    // size is tested before it is parsed.
    if (request.body.size() > options_.max_body)
        return error_answer(413, body_limit_message(options_.max_body));
    return answer_from(request, false, nullptr);
}

HttpAnswer Api::answer_from(const HttpRequest& request, bool from_network,
                            const std::atomic<bool>* stop) {
    // std::bad_alloc derives from std::exception, so its handler must stay ahead of the general
    // one or running out of memory would be answered 500. An unexpected exception's own text is
    // not sent to the client.
    try {
        return from_network ? checked(request, stop) : routed(request, false, stop);
    } catch (const BadRequest& bad) {
        return error_answer(bad.status, bad.message);
    } catch (const std::bad_alloc&) {
        return error_answer(503, "out of memory for this request");
    } catch (const std::exception&) {
        return error_answer(500, "internal error");
    }
}

HttpAnswer Api::checked(const HttpRequest& request, const std::atomic<bool>* stop) {
    // Done before routing, so page files need an accepted Host too. post depends on it as well: it
    // reads the Host header through the pointer without testing for null.
    const std::string* host = request.header("host");
    if (host == nullptr)
        throw BadRequest{400, "the request has no Host header"};
    if (!host_allowed(*host)) {
        throw BadRequest{403,
                         "this server answers for its own address only, not for '" + *host + "'"};
    }
    return routed(request, true, stop);
}

HttpAnswer Api::routed(const HttpRequest& request, bool from_network,
                       const std::atomic<bool>* stop) {
    const std::string_view path = request.path();
    if (path == "/api/compile" || path == "/api/run" || path == "/api/time") {
        if (request.method != "POST")
            return not_allowed("POST");
        return post(request, path, from_network, stop);
    }
    const bool api = path.starts_with("/api/");
    const bool read_route =
        path == "/api/examples" || path == "/api/limits" || path == "/api/instructions";
    // Relies on a path that begins with '/', which RequestReader demands of the target. "/app.js"
    // becomes "app.js", as the table spells it, and "/" becomes empty and then index.html.
    std::string page(path.substr(1));
    if (page.empty())
        page = "index.html";
    if (page == "favicon.ico")  // asked for by browsers whatever the page says
        page = "favicon.svg";
    // Once past the 404 below, file is null just for the three read routes, and each of those
    // returns before file is used at the end. A new read route has to be added both to read_route
    // and to the returns.
    const EmbeddedFile* file = api ? nullptr : find_web_file(page);
    if (!read_route && file == nullptr) {
        return error_answer(404, api ? "no such route: " + std::string(path)
                                     : "no such page: " + std::string(path));
    }
    // Tested after the lookup, so an unknown path gets 404 whatever its method, and a known one
    // gets 405 for anything but GET.
    if (request.method != "GET")
        return not_allowed("GET");
    if (path == "/api/examples")
        return json_answer(examples_);
    if (path == "/api/limits")
        return json_answer(limits_view());
    if (path == "/api/instructions")
        return json_answer(views::instructions_view());
    HttpAnswer answer;
    answer.content_type = content_type(page);
    answer.body = file->contents;
    return answer;
}

HttpAnswer Api::post(const HttpRequest& request, std::string_view route, bool from_network,
                     const std::atomic<bool>* stop) {
    if (from_network) {
        // Browsers send Origin with every POST; a page of another site is refused before
        // anything is read, and a request without Origin comes from a program, not a page.
        // Host names are compared without regard to case, as names are.
        const std::string* origin = request.header("origin");
        if (origin != nullptr &&
            lower_case(*origin) != "http://" + lower_case(*request.header("host")))
            throw BadRequest{403, "requests from another site's page are refused"};
        // A cross-site form or a no-preflight fetch can only send text/plain or form types.
        if (!is_json_type(request.header("content-type"))) {
            throw BadRequest{415,
                             "the request body must be sent as Content-Type: application/json"};
        }
    }

    // Parsed before a slot is asked for, so text that is not JSON takes no slot and does not wait.
    // A wait that runs out throws before release exists, so leave() is not called for a slot that
    // was never had.
    const Json body = parse_body(request.body);
    if (slots_ && !slots_->enter(options_.wait_for_run))
        throw BadRequest{503, "the server is busy; try again"};
    // Gives the slot back on every way out below, including a BadRequest thrown halfway; otherwise
    // each refused request would leave one slot fewer. It does nothing for an Api without slots.
    struct Release {
        RunSlots* slots;
        ~Release() {
            if (slots != nullptr)
                slots->leave();
        }
    } release{slots_.get()};

    // A copy, because stop belongs to this request while options_ is shared by the requests being
    // answered.
    views::RunLimits limits = options_.limits;
    limits.stop = stop;
    if (route == "/api/run")
        return run_answer(views::run_view(run_request(body, limits), limits), limits);
    if (route == "/api/time") {
        return stopped_or(
            views::timing_view(text_field(body, "source"), limits, memory_size_field(body, limits)),
            stop);
    }

    // The compilation is stopped between its stages, and its views between each other, once
    // its time is up or its client has gone: the work left is not done for nothing.
    const auto deadline = Clock::now() + limits.time_limit;
    const auto give_up = [&] {
        return (stop != nullptr && stop->load(std::memory_order_relaxed)) ||
               Clock::now() > deadline;
    };
    const auto within_time = [&] {
        if (give_up()) {
            throw BadRequest{503, "compiling took longer than the server's limit of " +
                                      std::to_string(limits.time_limit.count()) + " ms"};
        }
    };
    CompileOptions compile_options;
    compile_options.max_bytecode = limits.max_bytecode;
    // give_up refers to stop and deadline in this call, so compile_options must not be kept beyond
    // it.
    compile_options.stop = give_up;
    // Read before compiling, so an unknown view or encoding is refused without that work.
    const CompileAnswerForm form = compile_answer_form(body);
    const Compilation compilation = compile(text_field(body, "source"), compile_options);
    // Tested here and again once the views are built, so an answer finished past the deadline is
    // replaced by the 503.
    within_time();
    HttpAnswer answer =
        json_answer(form.columns ? views::columns_compilation_view(compilation, form.choice)
                                 : views::chosen_compilation_view(compilation, form.choice));
    within_time();
    return answer;
}

Json Api::limits_view() const {
    // Read from the options in force, so the page is told the limits this server applies and not
    // figures of its own.
    const views::RunLimits& limits = options_.limits;
    return {{"max_body", options_.max_body},
            {"max_steps", limits.max_steps},
            {"max_trace", limits.max_trace},
            {"max_output", limits.max_output},
            {"max_stack", limits.max_stack},
            {"max_timed_steps", limits.max_timed_steps},
            {"max_bytecode", limits.max_bytecode},
            {"time_limit_ms", limits.time_limit.count()},
            {"default_memory_size", limits.default_memory_size},
            {"default_timed_memory_size", limits.default_timed_memory_size},
            {"max_memory_size", limits.max_memory_size}};
}

}  // namespace vmlab::server
