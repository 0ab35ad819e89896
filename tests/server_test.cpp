// The playground's HTTP API, against a server on a free port of 127.0.0.1 in this process.
#include <httplib.h>

#include <gtest/gtest.h>

// The hostile requests go over sockets of the test's own (POSIX).
#ifndef _WIN32
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/runs.h"
#include "server/api.h"
#include "server/server.h"
#include "support/sanitizers.h"
#include "vm/engines.h"

namespace {

using nlohmann::json;
using vmlab::server::Server;
using vmlab::server::ServerOptions;

class ServerTest : public ::testing::Test {
protected:
    static ServerOptions small_limits() {
        ServerOptions options;
        options.port = 0;
        options.max_body = 4096;
        options.limits.max_steps = 50'000;
        options.limits.max_trace = 100;
        // A run waits long for a slot here: the suite runs in parallel, under the sanitizers
        // too, and a slow machine must not turn a queued client into a 503.
        options.wait_for_run = std::chrono::milliseconds(60'000);
        // Nor a large compilation's views, which take ten times as long under an emulator
        // (qemu): the time limit has a test of its own.
        options.limits.time_limit = std::chrono::milliseconds(60'000);
        return options;
    }

    void SetUp() override { start(small_limits()); }

    void start(ServerOptions options) {
        server_ = std::make_unique<Server>(std::move(options));
        std::string problem;
        const std::optional<int> port = server_->bind(problem);
        ASSERT_TRUE(port) << problem;
        port_ = *port;
        thread_ = std::thread([this] { server_->serve(); });
    }

    void TearDown() override { finish(); }

    void finish() {
        server_->stop();
        if (thread_.joinable())
            thread_.join();
    }

#ifndef _WIN32
    // A connection of our own, to send what no well-behaved client sends; with a receive
    // buffer of `window` bytes when not 0 (set before connecting, so that the window stays
    // small), for a client that reads little.
    int connect_raw(int window = 0) const {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        if (window != 0)
            setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        timeval wait{30, 0};
        setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        return socket;
    }

    static bool send_raw(int socket, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Reads the answer until the server closes; its status (0 for none) and its body.
    static std::pair<int, std::string> read_answer(int socket) {
        std::string bytes;
        char buffer[4096];
        ssize_t received = 0;
        while ((received = ::recv(socket, buffer, sizeof buffer, 0)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(received));
        ::close(socket);
        if (!bytes.starts_with("HTTP/1.1 "))
            return {0, bytes};
        const std::size_t body = bytes.find("\r\n\r\n");
        return {std::stoi(bytes.substr(9, 3)),
                body == std::string::npos ? "" : bytes.substr(body + 4)};
    }

    std::pair<int, std::string> exchange(const std::string& bytes) const {
        const int socket = connect_raw();
        send_raw(socket, bytes);
        return read_answer(socket);
    }

#endif

    std::string host() const {
        return "127.0.0.1:" + std::to_string(port_);
    }

    // A POST of a JSON body with the given extra header lines.
    std::string raw_post(const std::string& path, const std::string& body,
                         const std::string& headers = "Content-Type: application/json\r\n") const {
        return "POST " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n" + headers +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_connection_timeout(5);
        c.set_read_timeout(20);
        return c;
    }

    // POSTs body to path; the status and the JSON answer.
    std::pair<int, json> post(const std::string& path, const std::string& body) const {
        auto result = client().Post(path, body, "application/json");
        if (!result)
            return {0, json()};
        return {result->status, json::parse(result->body, nullptr, false)};
    }

    json run(json request) const {
        auto [status, answer] = post("/api/run", request.dump());
        EXPECT_EQ(status, 200) << answer;
        return answer;
    }

    std::unique_ptr<Server> server_;
    std::thread thread_;
    int port_ = 0;
};

TEST_F(ServerTest, CompileGivesEveryViewAndTheErrorAtItsPlace) {
    auto [status, ok] = post("/api/compile", R"({"source": "var n\nn = 2\nprintint n"})");
    ASSERT_EQ(status, 200);
    EXPECT_TRUE(ok["ok"]);
    EXPECT_EQ(ok["tokens"].size(), 7u);
    EXPECT_EQ(ok["tokens"][3]["kind"], "Assignment");
    EXPECT_EQ(ok["tokens"][3]["line"], 2);
    EXPECT_EQ(ok["tokens"][3]["column"], 3);
    const json& tree = ok["tree"];
    EXPECT_EQ(tree[0]["kind"], "StatementList");
    ASSERT_EQ(tree[0]["children"].size(), 3u);
    const json& assignment = tree[tree[0]["children"][1].get<std::size_t>()];
    EXPECT_EQ(assignment["kind"], "Assignment");
    EXPECT_EQ(assignment["span"]["line"], 2);
    for (const json& node : tree)
        EXPECT_TRUE(node["span"].is_object()) << node;
    EXPECT_EQ(ok["bytecode"][0]["text"], "push 2");
    EXPECT_EQ(ok["bytecode"].size(), ok["bytecode"].size());
    EXPECT_EQ(ok["variables"][0]["name"], "n");
    EXPECT_EQ(ok["variables"][0]["cell"], 1);

    auto [bad_status, bad] = post("/api/compile", R"({"source": "var n\nprintint + n"})");
    ASSERT_EQ(bad_status, 200);
    EXPECT_FALSE(bad["ok"]);
    EXPECT_EQ(bad["error"]["line"], 2);
    EXPECT_EQ(bad["error"]["column"], 13);
    EXPECT_FALSE(bad["tokens"].empty());

    auto [warn_status, warned] = post("/api/compile", R"({"source": "printint x"})");
    ASSERT_EQ(warn_status, 200);
    ASSERT_EQ(warned["warnings"].size(), 1u);
    EXPECT_EQ(warned["warnings"][0]["column"], 10);
}

// A page's own module answers through the API without a server or a thread: each answer is the
// one the server gives over HTTP, a refusal included.
TEST_F(ServerTest, AnInProcessAnswerIsTheServedOne) {
    vmlab::server::Api api(small_limits(), nullptr);
    struct Case {
        const char* method;
        const char* path;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"POST", "/api/compile", R"({"source": "var n\nn = 2\nprintint n"})"},
        {"POST", "/api/compile", R"({"source": "var n n = 2", "encoding": "columns"})"},
        {"POST", "/api/compile", R"({"source": "printint + 1"})"},
        {"POST", "/api/run", R"({"machine": "stack", "text": "push -1\nload", "listing": true})"},
        {"POST", "/api/run", R"({"machine": "register", "text": "r_const 0 9\nr_load 1 0",
                                 "memory_size": 9})"},
        {"POST", "/api/run", R"({"machine": "quantum", "text": ""})"},
        {"POST", "/api/run", "{not json"},
        {"POST", "/api/compile", R"({"source": ")" + std::string(5000, ' ') + R"("})"},
        {"GET", "/api/limits", ""},
        {"GET", "/api/examples", ""},
        {"GET", "/api/run", ""},
    };
    for (const Case& c : cases) {
        vmlab::server::HttpRequest request;
        request.method = c.method;
        request.target = c.path;
        request.body = c.body;
        const vmlab::server::HttpAnswer here = api.answer_in_process(request);
        auto served = std::string(c.method) == "GET"
                          ? client().Get(c.path)
                          : client().Post(c.path, c.body, "application/json");
        ASSERT_TRUE(served) << c.path;
        EXPECT_EQ(here.status, served->status) << c.path << " " << c.body.substr(0, 60);
        EXPECT_EQ(json::parse(here.body), json::parse(served->body)) << c.path;
    }
    // The fault reads as the command line words it, with the memory the request sized.
    vmlab::server::HttpRequest faulting{"POST", "/api/run", {}, cases[4].body};
    const json ran = json::parse(api.answer_in_process(faulting).body);
    EXPECT_EQ(ran["end"]["fault_message"],
              "'r_load' at instruction 1 reads address 9, outside the memory's 0 to 8");
}

// The page explains an instruction from the machine's own table, as docs/machines.md does
// (tests/cli_docs_test.cpp holds the two together).
TEST_F(ServerTest, ServesTheInstructionTables) {
    auto answer = client().Get("/api/instructions");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    const json tables = json::parse(answer->body);
    const auto find = [&](const char* machine, const char* mnemonic) {
        for (const json& row : tables[machine]) {
            if (row["mnemonic"] == mnemonic)
                return row;
        }
        return json();
    };
    const json jumpleq = find("stack", "jumpleq");
    ASSERT_TRUE(jumpleq.is_object()) << tables["stack"];
    EXPECT_EQ(
        jumpleq["does"],
        std::string(vmlab::stackmachine_op_info(vmlab::StackmachineInstruction::Jumpleq)->does));
    EXPECT_EQ(jumpleq["takes"], 1);
    EXPECT_EQ(jumpleq["operands"], 1);
    for (const char* machine : {"register", "inlined"})
        EXPECT_FALSE(find(machine, "r_jumpgz")["does"].get<std::string>().empty()) << machine;
    EXPECT_EQ(find("bytesized", "store")["does"], "memory[r2] := r1");
    EXPECT_EQ(find("memory", "jpos")["operands"], 2);
}

// The page asks for the views it shows, in columns (tests/json_columns_test.cpp checks that
// they say what the records say).
TEST_F(ServerTest, CompileSendsTheChosenViewsInColumns) {
    auto [status, answer] = post(
        "/api/compile",
        R"({"source": "var n\nn = 2\nprintint n", "encoding": "columns", "views": ["bytecode"]})");
    ASSERT_EQ(status, 200) << answer;
    EXPECT_EQ(answer["encoding"], "columns");
    EXPECT_EQ(answer["bytecode"]["ops"][answer["bytecode"]["op"][0].get<std::size_t>()], "push");
    EXPECT_EQ(answer["bytecode"]["operand"][0], 2);
    for (const char* left_out : {"tokens", "tree", "labelled", "variables"})
        EXPECT_FALSE(answer.contains(left_out)) << left_out;
}

TEST_F(ServerTest, RunsEveryMachineAndRecordsWhatChanged) {
    const json stack = run({{"machine", "stack"}, {"text", "var n\nn = 7\nprintint + n 1"}});
    ASSERT_TRUE(stack["ok"]) << stack;
    // Without the program, the same run.
    json without =
        run({{"machine", "stack"}, {"text", "var n\nn = 7\nprintint + n 1"}, {"program", false}});
    EXPECT_FALSE(without.contains("program") || without.contains("variables")) << without;
    without["program"] = stack["program"];
    without["variables"] = stack["variables"];
    EXPECT_EQ(without, stack);
    EXPECT_EQ(stack["output"], "8");
    EXPECT_EQ(stack["end"]["status"], "ran-to-end");
    EXPECT_EQ(stack["steps"][0]["push"], json::array({7}));
    EXPECT_EQ(stack["steps"][2]["pop"], 2);
    EXPECT_EQ(stack["steps"][2]["memory"], json::array({1, 7}));
    EXPECT_EQ(stack["steps"].back()["output"], "8");

    const json listing =
        run({{"machine", "stack"}, {"listing", true}, {"text", "push 1\ndrop\ndrop\n"}});
    EXPECT_EQ(listing["end"]["status"], "fault");
    EXPECT_EQ(listing["end"]["fault"], "STACK_POP_FROM_EMPTY");
    EXPECT_EQ(listing["end"]["fault_at"], 2);
    EXPECT_EQ(listing["program"][1]["line"], 2);

    const std::string countdown = "r_const 0 3\nr_push 0\nr_dec 0\nr_jumpgz 0 1\nhalt\n";
    for (const char* machine : {"register", "inlined"}) {
        const json reg = run({{"machine", machine}, {"text", countdown}});
        EXPECT_EQ(reg["end"]["status"], "halted") << machine;
        EXPECT_EQ(reg["end"]["stack"], json::array({3, 2, 1})) << machine;
        EXPECT_EQ(reg["steps"][0]["registers"], json::array({3, 0, 0, 0, 0})) << machine;
    }

    const json si = run({{"machine", "bytesized"},
                         {"text", "const 0; move 1 0; store; halt;"},
                         {"constants", {4}},
                         {"memory_cells", 5}});
    EXPECT_EQ(si["end"]["status"], "halted");
    EXPECT_EQ(si["end"]["memory"][4], 4);
    EXPECT_EQ(si["steps"][2]["memory"], json::array({4, 4}));

    const json mem = run({{"machine", "memory"}, {"text", "1 5 6 7 4 20 22 0"}});
    EXPECT_EQ(mem["end"]["status"], "halted");
    EXPECT_EQ(mem["end"]["memory"][7], 42);
    EXPECT_EQ(mem["steps"][0]["memory"], json::array({7, 42}));
    EXPECT_EQ(mem["end"]["counter"], 4);
}

TEST_F(ServerTest, AssemblyErrorsComeBackAtTheirPlace) {
    const json reg = run({{"machine", "register"}, {"text", "r_const 0 1\nr_bogus 1\n"}});
    EXPECT_FALSE(reg["ok"]);
    EXPECT_EQ(reg["error"]["line"], 2);
    const json mem = run({{"machine", "memory"}, {"text", "1 2 x"}});
    EXPECT_FALSE(mem["ok"]);
    EXPECT_EQ(mem["error"]["column"], 5);
}

TEST_F(ServerTest, TheTraceCapStopsARunThatCanBeContinued) {
    const json loop = {{"machine", "stack"}, {"listing", true}, {"text", "push 1\njump 0\n"}};
    const json first = run(loop);
    EXPECT_EQ(first["end"]["status"], "trace-limit");
    EXPECT_EQ(first["steps"].size(), 100u);
    json more = loop;
    more["from_step"] = 100;
    const json second = run(more);
    EXPECT_EQ(second["steps"][0]["step"], 100);
    EXPECT_EQ(second["initial"]["stack"].size(), 50u);
    EXPECT_EQ(second["initial"]["counter"], 0);

    // The step cap holds whatever the request asks for, near 2^64 too.
    for (const std::uint64_t from : {std::uint64_t{1'000'000}, ~std::uint64_t{0} - 50}) {
        json distant = loop;
        distant["from_step"] = from;
        const json capped = run(distant);
        EXPECT_EQ(capped["end"]["status"], "step-limit") << from;
        EXPECT_EQ(capped["end"]["steps"], 50'000) << from;
        EXPECT_TRUE(capped["steps"].empty()) << from;
    }
}

// The native tier's IR and machine code, each entry placed in the source as the bytecode view
// places the instruction it stands for, so that the page bands them with the other views.
TEST_F(ServerTest, ShowsTheNativeTiersIrAndMachineCode) {
    const std::string source = "var i\ni = 3\nwhile < 0 i\n  printint i\n  i = - i 1";
    auto [status, native] = post("/api/native", json{{"source", source}}.dump());
    ASSERT_EQ(status, 200) << native;
    EXPECT_TRUE(native["ok"]) << native;
    if (!vmlab::engine_available(vmlab::Engine::Jit)) {
        EXPECT_EQ(native["native"], false);
        EXPECT_EQ(native["message"], "this build has no native tier");
        EXPECT_TRUE(native["ir"].is_null() && native["code"].is_null()) << native;
        return;
    }
    auto [compiled_status, compiled] = post("/api/compile", json{{"source", source}}.dump());
    ASSERT_EQ(compiled_status, 200);
    const json& bytecode = compiled["bytecode"];
    const auto placed_as_bytecode = [&](const json& entry) {
        const int index = entry["index"].get<int>();
        if (index < 0)
            return entry["position"].is_null();
        const json& instruction = bytecode.at(static_cast<std::size_t>(index));
        return entry["position"]["line"] == instruction["line"] &&
               entry["position"]["column"] == instruction["column"];
    };
    EXPECT_EQ(native["counted"], false);
    ASSERT_FALSE(native["ir"]["blocks"].empty()) << native;
    std::set<int> lines;
    for (const json& block : native["ir"]["blocks"]) {
        for (const json& value : block["values"]) {
            EXPECT_TRUE(placed_as_bytecode(value)) << value;
            if (!value["position"].is_null())
                lines.insert(value["position"]["line"].get<int>());
        }
    }
    EXPECT_GE(lines.size(), 3u) << "the IR stands for most lines of the loop";
    if (native["code"].is_null()) {
        EXPECT_NE(native["message"].get<std::string>().find("disassembler"), std::string::npos);
    } else {
        ASSERT_FALSE(native["code"].empty());
        EXPECT_EQ(native["code"][0]["index"], -1) << "the prologue stands for no instruction";
        for (const json& instruction : native["code"]) {
            EXPECT_TRUE(placed_as_bytecode(instruction)) << instruction;
            EXPECT_FALSE(instruction["bytes"].get<std::string>().empty()) << instruction;
        }
    }
    // Compiled for a counted run, and a program that does not compile, named with its place.
    auto [counted_status, counted] =
        post("/api/native", json{{"source", source}, {"counted", true}}.dump());
    ASSERT_EQ(counted_status, 200);
    EXPECT_EQ(counted["ir"]["counted"], true);
    auto [broken_status, broken] = post("/api/native", R"({"source": "printint ("})");
    ASSERT_EQ(broken_status, 200);
    EXPECT_EQ(broken["ok"], false);
    EXPECT_EQ(broken["error"]["line"], 1);
    EXPECT_TRUE(broken["ir"].is_null() && broken["code"].is_null()) << broken;
}

TEST_F(ServerTest, TimesTheEngines) {
    auto [status, timing] =
        post("/api/time", R"({"source": "var n\nn = 1000\nwhile < 0 n\n  n = - n 1"})");
    ASSERT_EQ(status, 200);
    EXPECT_TRUE(timing["same_output"]);
    EXPECT_TRUE(timing["engines"]["reference"]["ns"].is_number());
    EXPECT_TRUE(timing["engines"]["fast"]["ns"].is_number());
    // 15,000 steps take far less than a clock can tell apart from a cold start: every engine
    // ran the program again and again (under the sanitizers a fresh machine may take all the
    // time there is), and the figure is of one run.
    for (const char* engine : {"reference", "fast", "native"}) {
        if (timing["engines"][engine].is_null())
            continue;
        // A run the clock can already tell (20 ms, as on an emulator) is not repeated.
        const bool short_run = timing["engines"][engine]["ns"].get<std::int64_t>() < 20'000'000;
        if (!VMLAB_UNDER_SANITIZER && short_run) {
            EXPECT_GT(timing["engines"][engine]["runs"].get<int>(), 1) << engine << ": " << timing;
        }
        EXPECT_GT(timing["engines"][engine]["ns"].get<std::int64_t>(), 0) << engine;
        EXPECT_TRUE(timing["engines"][engine]["measurable"].is_boolean()) << engine;
    }
    // Two steps cannot be told apart from the clock's grain even a thousand times over, and
    // the answer says so rather than give a ratio of noise.
    auto [short_status, short_timing] = post("/api/time", R"({"source": "printint 1"})");
    ASSERT_EQ(short_status, 200) << short_timing;
    for (const char* engine : {"reference", "fast"})
        EXPECT_EQ(short_timing["engines"][engine]["measurable"], false) << short_timing;
    // The native tier is timed where this build has it.
    const bool native = vmlab::engine_available(vmlab::Engine::Jit);
    EXPECT_EQ(timing["engines"]["native"].is_null(), !native);
    // A loop of a fixed stack depth: each engine ran its own translation, and says so.
    EXPECT_EQ(timing["engines"]["fast"]["translated"], true) << timing;
    if (native) {
        EXPECT_TRUE(timing["engines"]["native"]["ns"].is_number());
        EXPECT_EQ(timing["engines"]["native"]["translated"], true) << timing;
        EXPECT_TRUE(timing["engines"]["native"]["translate_ns"].is_number());
    }
    EXPECT_TRUE(timing["engines"]["fast"]["translate_ns"].is_number());
    // Three instructions set n; each of the 1000 rounds runs the condition's eight and the
    // body's seven; the last test of the condition runs seven.
    EXPECT_EQ(timing["steps"], 3 + 1000 * 15 + 7);
    EXPECT_EQ(timing["native_available"], native);

    EXPECT_EQ(timing["same_end"], true) << timing;
}

// The faster engines keep the step budget and the stack limit as the reference does, so a run
// that one of them stops is timed on every engine, to the same end; a run that the time or the
// output stops is not (they look at neither).
TEST_F(ServerTest, TimesTheEnginesUnderTheLimitsTheyKeep) {
    struct Case {
        const char* name;
        const char* source;
        std::uint64_t max_timed_steps;
        std::size_t max_stack;
        std::size_t max_output;
        const char* status;
        bool engines_ran;
    };
    const Case cases[] = {
        {"step budget, printing", "var n\nwhile < n 1\n  printint n", 100'000, 100'000, 1 << 20,
         "step-limit", true},
        {"step budget, mid-body", "var n\nwhile < n 1\n  n = - n 1\n  n = + n 1", 99'999, 100'000,
         1 << 20, "step-limit", true},
        {"stack limit", "var a\nvar n\na = 1\nn = + a (+ a (+ a (+ a a)))\nprintint n", 100'000, 3,
         1 << 20, "stack-limit", true},
        {"within both", "var a\nvar n\na = 1\nn = + a (+ a (+ a (+ a a)))\nprintint n", 100'000, 6,
         1 << 20, "ran", true},
        {"output", "var n\nwhile < n 1\n  printint 123456", 1'000'000, 100'000, 1000,
         "output-limit", false},
    };
    const bool native = vmlab::engine_available(vmlab::Engine::Jit);
    for (const Case& c : cases) {
        finish();
        ServerOptions options = small_limits();
        options.limits.max_timed_steps = c.max_timed_steps;
        options.limits.max_stack = c.max_stack;
        options.limits.max_output = c.max_output;
        start(options);
        auto [status, timing] = post("/api/time", json{{"source", c.source}}.dump());
        ASSERT_EQ(status, 200) << c.name;
        EXPECT_EQ(timing["status"], c.status) << c.name << timing;
        EXPECT_EQ(timing["native_available"], native) << c.name;
        if (!c.engines_ran) {
            EXPECT_TRUE(timing["steps"].is_null()) << c.name;
            EXPECT_TRUE(timing["engines"]["fast"].is_null()) << c.name;
            EXPECT_TRUE(timing["engines"]["native"].is_null()) << c.name;
            continue;
        }
        if (std::string_view(c.status) == "step-limit") {
            EXPECT_EQ(timing["steps"], c.max_timed_steps) << c.name;
        }
        EXPECT_EQ(timing["same_output"], true) << c.name << timing;
        EXPECT_EQ(timing["same_end"], true) << c.name << timing;
        EXPECT_EQ(timing["engines"]["fast"]["translated"], true) << c.name << timing;
        EXPECT_EQ(timing["engines"]["native"].is_null(), !native) << c.name;
        if (native) {
            EXPECT_EQ(timing["engines"]["native"]["translated"], true) << c.name << timing;
        }
    }
}

TEST_F(ServerTest, BadRequestsGetAJsonError) {
    struct Case {
        const char* path;
        std::string body;
        int status;
    };
    const std::vector<Case> cases = {
        {"/api/run", "{not json", 400},
        {"/api/run", "[1, 2]", 400},
        {"/api/run", R"({"machine": "quantum", "text": ""})", 400},
        {"/api/run", R"({"machine": "stack", "text": 5})", 400},
        {"/api/run", R"({"machine": "stack", "text": "", "max_steps": -1})", 400},
        {"/api/run", R"({"machine": "bytesized", "text": "", "constants": [1e20]})", 400},
        {"/api/run", R"({"machine": "stack", "text": "", "memory_size": 0})", 400},
        {"/api/run", R"({"machine": "stack", "text": "", "memory_size": 100000001})", 400},
        {"/api/time", R"({"source": "", "memory_size": -5})", 400},
        {"/api/compile", "{}", 400},
        {"/api/compile", R"({"source": "", "encoding": "zip"})", 400},
        {"/api/compile", R"({"source": "", "views": ["tree", "pictures"]})", 400},
        {"/api/compile", R"({"source": ")" + std::string(5000, ' ') + R"("})", 413},
        {"/api/native", "{}", 400},
        {"/api/native", R"({"source": "", "counted": 1})", 400},
        {"/api/nowhere", "{}", 404},
    };
    for (const Case& c : cases) {
        auto [status, answer] = post(c.path, c.body);
        EXPECT_EQ(status, c.status) << c.path << " " << c.body.substr(0, 60);
        EXPECT_TRUE(answer.is_object() && answer["error"].is_string()) << answer;
    }
    auto page = client().Get("/../CMakeLists.txt");
    ASSERT_TRUE(page);
    EXPECT_NE(page->status, 200);
    auto missing = client().Get("/etc/passwd");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(ServerTest, ServesThePageAndTheExamplesBuiltIn) {
    auto page = client().Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<script src=\"app.js\">"), std::string::npos);
    auto script = client().Get("/app.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->get_header_value("Content-Type").rfind("text/javascript", 0), 0u);
    auto examples = client().Get("/api/examples");
    ASSERT_TRUE(examples);
    const json list = json::parse(examples->body);
    bool found = false;
    for (const json& example : list) {
        if (example["name"] == "sum.si") {
            found = true;
            EXPECT_EQ(example["machine"], "bytesized");
            EXPECT_EQ(example["constants"][0], 10);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(ServerTest, AnswersManyClientsAtOnce) {
    std::vector<std::thread> clients;
    std::vector<int> answered(16, 0);
    for (std::size_t i = 0; i < answered.size(); ++i) {
        clients.emplace_back([this, i, &answered] {
            const json request = {{"machine", "stack"},
                                  {"text", "printint + " + std::to_string(i) + " 1"}};
            auto [status, answer] = post("/api/run", request.dump());
            if (status == 200 && answer["output"] == std::to_string(i + 1))
                answered[i] = 1;
        });
    }
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(std::count(answered.begin(), answered.end(), 1), 16);
}

#ifndef _WIN32
// A source whose code doubles with each `==`: a few dozen bytes ask for 2^levels instructions.
std::string doubling_source(int levels) {
    std::string source = "printint ";
    for (int i = 0; i < levels; ++i)
        source += "== ";
    for (int i = 0; i <= levels; ++i)
        source += "1 ";
    return source;
}

std::string nested_ifs(int depth) {
    std::string source;
    for (int i = 0; i < depth; ++i)
        source += "if true ";
    return source + "printint 1\n";
}

// Each hostile request gets its status and a JSON error, on its own connection, and the
// server goes on answering.
TEST_F(ServerTest, HostileRequestsGetTheirStatusAndTheServerGoesOn) {
    const std::string run = R"({"machine": "stack", "text": "printint 1"})";
    const std::string get = "GET /api/limits HTTP/1.1\r\n";
    std::string chunked_within = "POST /api/run HTTP/1.1\r\nHost: " + host() +
                                 "\r\nContent-Type: application/json\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < run.size(); at += 10) {
        const std::string piece = run.substr(at, 10);
        std::ostringstream size;
        size << std::hex << piece.size();
        chunked_within += size.str() + "\r\n" + piece + "\r\n";
    }
    chunked_within += "0\r\n\r\n";
    // Chunks of 1000 bytes: the fifth passes the 4096-byte cap as it arrives.
    std::string chunked_past = "POST /api/run HTTP/1.1\r\nHost: " + host() +
                               "\r\nContent-Type: application/json\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 5; ++i)
        chunked_past += "3e8\r\n" + std::string(1000, ' ') + "\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"another site's name",
         get + "Host: attacker.example:" + std::to_string(port_) + "\r\n\r\n", 403},
        {"another port", get + "Host: 127.0.0.1:1\r\n\r\n", 403},
        {"no Host", get + "\r\n", 400},
        {"localhost", get + "Host: localhost:" + std::to_string(port_) + "\r\n\r\n", 200},
        {"a cross-site form's type", raw_post("/api/run", run, "Content-Type: text/plain\r\n"),
         415},
        {"no type", raw_post("/api/run", run, ""), 415},
        {"another site's page",
         raw_post("/api/run", run,
                  "Content-Type: application/json\r\nOrigin: http://attacker.example\r\n"),
         403},
        {"the page's own origin",
         raw_post(
             "/api/run", run,
             "Content-Type: application/json; charset=utf-8\r\nOrigin: http://" + host() + "\r\n"),
         200},
        {"GET of a POST route", "GET /api/run HTTP/1.1\r\nHost: " + host() + "\r\n\r\n", 405},
        {"POST of a page", raw_post("/", run), 405},
        {"unknown route", raw_post("/api/nowhere", run), 404},
        {"a length past the cap",
         "POST /api/run HTTP/1.1\r\nHost: " + host() +
             "\r\nContent-Type: application/json\r\nContent-Length: 99999999999999\r\n\r\n",
         413},
        {"two lengths",
         "POST /api/run HTTP/1.1\r\nHost: " + host() +
             "\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
         400},
        {"a length and chunks",
         "POST /api/run HTTP/1.1\r\nHost: " + host() +
             "\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}",
         400},
        {"another coding",
         "POST /api/run HTTP/1.1\r\nHost: " + host() + "\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"chunks within the cap", chunked_within, 200},
        {"chunks past the cap", chunked_past, 413},
        {"a chunk size past the cap",
         "POST /api/run HTTP/1.1\r\nHost: " + host() +
             "\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n",
         413},
        {"a head past its cap", get + "Host: " + host() + "\r\nX: " + std::string(20'000, 'x'),
         431},
        {"a folded header", get + "Host: " + host() + "\r\n folded\r\n\r\n", 400},
        {"not HTTP", "hello\r\n\r\n", 400},
        {"another version", "GET / HTTP/2.0\r\nHost: " + host() + "\r\n\r\n", 505},
        // Each of these would be a 408 after the read time-out if the server waited for more.
        {"two Hosts", get + "Host: " + host() + "\r\nHost: attacker.example\r\n\r\n", 400},
        {"the same Host twice", get + "Host: " + host() + "\r\nHost: " + host() + "\r\n\r\n", 400},
        {"a NUL in a value",
         get + "Host: " + host() + "\r\nX: a" + std::string(1, '\0') + "b\r\n\r\n", 400},
        {"a CR of its own in a value", get + "Host: " + host() + "\r\nX: a\rb\r\n\r\n", 400},
        {"a control character in the target", "GET /\x01 HTTP/1.1\r\nHost: " + host() + "\r\n\r\n",
         400},
        {"lines ended by LF alone", "GET /api/limits HTTP/1.1\nHost: " + host() + "\n\n", 400},
        {"an LF alone after the head's first line", get + "Host: " + host() + "\n\r\n", 400},
        {"an LF alone in a chunk size",
         "POST /api/run HTTP/1.1\r\nHost: " + host() +
             "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n2\n{}",
         400},
        {"an unknown expectation", get + "Host: " + host() + "\r\nExpect: a-miracle\r\n\r\n", 417},
        {"Origin and Host in other cases",
         "POST /api/run HTTP/1.1\r\nHost: LocalHost:" + std::to_string(port_) +
             "\r\nOrigin: HTTP://localhost:" + std::to_string(port_) +
             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(run.size()) +
             "\r\n\r\n" + run,
         200},
        {"Origin another host in other cases",
         raw_post("/api/run", run,
                  "Content-Type: application/json\r\nOrigin: http://LOCALHOST:1\r\n"),
         403},
    };
    for (const Case& c : cases) {
        const auto [status, body] = exchange(c.request);
        EXPECT_EQ(status, c.status) << c.what << ": " << body;
        const json answer = json::parse(body, nullptr, false);
        EXPECT_TRUE(answer.is_object()) << c.what << ": " << body;
        if (status != 200) {
            EXPECT_TRUE(answer["error"].is_string()) << c.what << ": " << body;
        }
        // A sender refused for size is told how much it may send.
        if (status == 413) {
            EXPECT_NE(body.find("limit of 4096 bytes"), std::string::npos)
                << c.what << ": " << body;
        }
    }
    auto limits = client().Get("/api/limits");
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->status, 200);
}

// A few bytes may ask for more code than the server builds; the answer says so at its place.
TEST_F(ServerTest, CodeThatWouldPassTheServersLimitIsAnErrorBeforeItIsBuilt) {
    const std::string source = doubling_source(20);
    const auto [compile_status, compiled] = post("/api/compile", json{{"source", source}}.dump());
    ASSERT_EQ(compile_status, 200);
    EXPECT_FALSE(compiled["ok"]);
    EXPECT_NE(compiled["error"]["message"].get<std::string>().find("too large"), std::string::npos);
    EXPECT_EQ(compiled["error"]["line"], 1);
    EXPECT_EQ(compiled["error"]["column"], 1);
    const json ran = run({{"machine", "stack"}, {"text", source}});
    EXPECT_FALSE(ran["ok"]);
    const auto [time_status, timed] = post("/api/time", json{{"source", source}}.dump());
    EXPECT_EQ(time_status, 200);
    EXPECT_FALSE(timed["ok"]);
    const auto [next_status, next] = post("/api/compile", R"({"source": "printint 1"})");
    EXPECT_EQ(next_status, 200);
    EXPECT_TRUE(next["ok"]);
}

// This process's address space in bytes (0 where /proc is absent).
std::size_t address_space() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A handler that runs out of memory answers 503 and the server goes on: here the address space
// has room for what runs already and a machine of the default size, but not for a stack
// machine's full 400 MB memory.
TEST_F(ServerTest, RunningOutOfMemoryInAHandlerAnswers503) {
#if VMLAB_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#endif
    // Answered once: the server's threads are all there before the limit.
    ASSERT_EQ(run({{"machine", "stack"}, {"text", "printint 1"}})["output"], "1");
    const std::size_t used = address_space();
    if (used == 0)
        GTEST_SKIP() << "no /proc/self/statm";
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    rlimit tight = before;
    tight.rlim_cur = used + (128u << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    rlimit applied{};
    if (getrlimit(RLIMIT_AS, &applied) != 0 || applied.rlim_cur != tight.rlim_cur) {
        setrlimit(RLIMIT_AS, &before);
        GTEST_SKIP() << "the limit is not applied here (an emulator's user mode ignores it)";
    }
    const auto [status, answer] =
        post("/api/run", R"({"machine": "stack", "text": "printint 1", "memory_size": 100000000})");
    const auto [small_status, small_answer] =
        post("/api/run", R"({"machine": "stack", "text": "printint 1"})");
    setrlimit(RLIMIT_AS, &before);
    EXPECT_EQ(small_status, 200) << small_answer;
    EXPECT_EQ(status, 503) << answer;
    EXPECT_EQ(answer.value("error", ""), "out of memory for this request");
    const json ran = run({{"machine", "stack"}, {"text", "printint 1"}});
    EXPECT_EQ(ran["output"], "1");
}

TEST_F(ServerTest, APortThatIsTakenIsRefused) {
    ServerOptions again = small_limits();
    again.port = port_;
    Server second(again);
    std::string problem;
    EXPECT_FALSE(second.bind(problem));
    EXPECT_NE(problem.find("address already in use"), std::string::npos) << problem;
}

// Connections whose request is still arriving are bounded: one more is answered 503 at once,
// before any of them has timed out.
TEST_F(ServerTest, AConnectionPastTheBoundIsAnswered503AtOnce) {
    finish();
    ServerOptions options = small_limits();
    options.max_pending = 2;
    options.request_timeout = std::chrono::milliseconds(600'000);
    options.read_timeout = std::chrono::milliseconds(600'000);
    start(options);
    const int first = connect_raw();
    const int second = connect_raw();
    send_raw(first, "GET");
    send_raw(second, "GET");
    const auto [status, body] =
        exchange("GET /api/limits HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    EXPECT_EQ(status, 503) << body;
    ::close(first);
    ::close(second);
}

// Clients that trickle their request (more of them than workers) and one that sends a deep
// program hold no worker: a normal client is answered while they go on, and the tricklers get
// 408 once their request has taken too long.
TEST_F(ServerTest, SlowAndDeepClientsLeaveTheWorkersToOthers) {
    finish();
    ServerOptions options = small_limits();
    options.max_body = 256 * 1024;
    options.threads = 2;
    options.request_timeout = std::chrono::milliseconds(4000);
    start(options);
    std::atomic<bool> answered{false};
    std::vector<int> tricklers;
    for (int i = 0; i < 6; ++i)
        tricklers.push_back(connect_raw());
    std::vector<int> trickler_status(tricklers.size(), -1);
    std::thread trickle([&] {
        const std::string head = "GET /api/limits HTTP/1.1\r\nX-Slow: ";
        for (std::size_t at = 0; !answered || at < head.size(); ++at) {
            for (const int socket : tricklers)
                send_raw(socket, std::string(1, at < head.size() ? head[at] : 'x'));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (at > 400)
                break;  // the server has answered them by now, or the test fails below
        }
    });
    std::thread deep([&] {
        // Its views take long under the sanitizers: this client waits as long as they need.
        httplib::Client patient = client();
        patient.set_read_timeout(240);
        const auto result = patient.Post(
            "/api/compile", json{{"source", nested_ifs(30'000)}}.dump(), "application/json");
        const int status = result ? result->status : 0;
        const json answer = result ? json::parse(result->body, nullptr, false) : json();
        // Its views, or the time limit on a slow machine: either way an answer.
        EXPECT_TRUE(status == 200 || status == 503) << status;
        EXPECT_TRUE(answer.contains(status == 200 ? "tree" : "error")) << status;
    });
    auto limits = client().Get("/api/limits");
    answered = true;
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->status, 200);
    for (std::size_t i = 0; i < tricklers.size(); ++i)
        trickler_status[i] = read_answer(tricklers[i]).first;
    trickle.join();
    deep.join();
    for (const int status : trickler_status)
        EXPECT_EQ(status, 408);
}

// A client that asks to be told before it sends its body gets "100 Continue" and then its
// answer; one that sends the body without waiting is answered all the same.
TEST_F(ServerTest, AClientThatExpectsContinueIsToldToGoOn) {
    const std::string body = R"({"machine": "stack", "text": "printint 7"})";
    const std::string head = "POST /api/run HTTP/1.1\r\nHost: " + host() +
                             "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                             "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    const int socket = connect_raw();
    ASSERT_TRUE(send_raw(socket, head));
    // Without the interim answer this waits for the server's read time-out and gets a 408.
    std::string interim;
    char byte = 0;
    while (!interim.ends_with("\r\n\r\n") && ::recv(socket, &byte, 1, 0) == 1)
        interim += byte;
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(send_raw(socket, body));
    const auto [status, answer] = read_answer(socket);
    EXPECT_EQ(status, 200) << answer;
    EXPECT_EQ(json::parse(answer, nullptr, false)["output"], "7");

    const auto [eager_status, eager] = exchange(head + body);
    EXPECT_EQ(eager_status, 200) << eager;
}

// Clients that send a request with a large answer and never read it hold no worker: with one
// worker and a write time-out far past the test's, another client is still answered. (Were the
// answer written by the worker, it would wait on the first such client until the time-out.)
TEST_F(ServerTest, ClientsThatNeverReadHoldNoWorker) {
    finish();
    ServerOptions options = small_limits();
    options.max_body = 256 * 1024;
    options.threads = 1;
    options.write_timeout = std::chrono::milliseconds(600'000);
    start(options);
    std::string source;
    for (int i = 0; i < 8000; ++i)
        source += "printint + 1 2\n";
    const std::string request = raw_post("/api/compile", json{{"source", source}}.dump());
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) {
        const int socket = connect_raw(4096);
        ASSERT_TRUE(send_raw(socket, request));
        silent.push_back(socket);
    }
    httplib::Client patient = client();
    patient.set_read_timeout(240);  // the compilations before it, under the sanitizers too
    const auto limits = patient.Get("/api/limits");
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->status, 200);
    // The answers are far larger than what the silent clients' sockets hold: they are still
    // being sent, not dropped.
    char byte = 0;
    for (const int socket : silent) {
        EXPECT_EQ(::recv(socket, &byte, 1, 0), 1);
        ::close(socket);
    }
}

// Answers that their clients do not take are bounded in bytes: past the bound a new request
// is answered 503 at once rather than made and piled up.
TEST_F(ServerTest, AnswersNotTakenAreBoundedInBytes) {
    finish();
    ServerOptions options = small_limits();
    options.max_body = 256 * 1024;
    options.max_unsent = 64 * 1024;
    options.write_timeout = std::chrono::milliseconds(600'000);
    start(options);
    std::string source;
    for (int i = 0; i < 8000; ++i)
        source += "printint + 1 2\n";
    const int silent = connect_raw(4096);
    ASSERT_TRUE(send_raw(silent, raw_post("/api/compile", json{{"source", source}}.dump())));
    // Once its answer waits unsent (a few tries at most, each answered at once), another
    // request is refused.
    const std::string get = "GET /api/limits HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    int status = 200;
    for (int tries = 0; tries < 400 && status == 200; ++tries) {
        status = exchange(get).first;
        if (status == 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, 503);
    ::close(silent);
}

// A client that closes its connection while its run goes on has the run stopped: with one
// worker and limits that would let the run go on for ten minutes, another client is answered.
TEST_F(ServerTest, ARunWhoseClientHasGoneIsStopped) {
    finish();
    ServerOptions options = small_limits();
    options.threads = 1;
    options.limits.max_steps = std::uint64_t{1} << 50;
    options.limits.time_limit = std::chrono::milliseconds(600'000);
    start(options);
    const json forever = {{"machine", "register"},
                          {"text", "r_const 0 1\nr_jumpgz 0 1\n"},
                          {"from_step", (std::uint64_t{1} << 50) - 1}};
    const int gone = connect_raw();
    ASSERT_TRUE(send_raw(gone, raw_post("/api/run", forever.dump())));
    ::close(gone);
    httplib::Client patient = client();
    patient.set_read_timeout(240);
    const auto limits = patient.Get("/api/limits");
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->status, 200);
}

// A compilation whose time is up is answered 503 in words, and so is work whose client has
// gone (the stop flag the server sets): the run ends at the first look at the flag.
TEST_F(ServerTest, WorkWhoseTimeIsUpOrWhoseClientHasGoneIsStopped) {
    ServerOptions options = small_limits();
    options.limits.time_limit = std::chrono::milliseconds(0);
    vmlab::server::Api late(options);
    late.set_port(8080);
    vmlab::server::HttpRequest compile_request;
    compile_request.method = "POST";
    compile_request.target = "/api/compile";
    compile_request.headers = {{"host", "localhost:8080"}, {"content-type", "application/json"}};
    compile_request.body = json{{"source", nested_ifs(200)}}.dump();
    const vmlab::server::HttpAnswer timed_out = late.answer(compile_request);
    EXPECT_EQ(timed_out.status, 503);
    EXPECT_NE(timed_out.body.find("took longer"), std::string::npos) << timed_out.body;

    vmlab::server::Api api(small_limits());
    api.set_port(8080);
    const std::atomic<bool> gone{true};
    EXPECT_EQ(api.answer(compile_request, &gone).status, 503);
    EXPECT_EQ(api.answer(compile_request).status, 200);

    vmlab::json::RunRequest forever;
    forever.machine = vmlab::json::MachineKind::register_;
    forever.text = "r_const 0 1\nr_jumpgz 0 1\n";
    vmlab::json::RunLimits limits;
    limits.stop = &gone;
    const json stopped = vmlab::json::run_view(forever, limits);
    EXPECT_EQ(stopped["end"]["status"], "stopped");
    EXPECT_EQ(stopped["end"]["steps"], 1024);
}

// The machine memory a run writes is counted by the page, from the first step whether the step
// is recorded or not: k pages run under a cap of k pages and stop under one of k - 1.
TEST_F(ServerTest, ARunsMachineMemoryIsCountedByThePageAgainstItsCap) {
    using vmlab::json::MachineKind;
    struct Case {
        const char* what;
        MachineKind machine;
        bool listing;
        std::string text;
        std::uint64_t pages;
    };
    // Three cells a page apart, and one more in the first page, on the stack machine.
    const std::string stack_listing =
        "push 1\npush 0\nstore\npush 1\npush 1024\nstore\npush 1\npush 2048\nstore\n"
        "push 1\npush 5\nstore\nhalt\n";
    // 300 cells a page apart, in a loop, on the register machines.
    const std::string register_loop =
        "r_const 0 0\nr_const 1 1024\nr_const 2 300\nr_store 0 1\nr_add 0 1\nr_dec 2\n"
        "r_jumpgz 2 3\nhalt\n";
    const std::vector<Case> cases = {
        {"stack listing", MachineKind::stack, true, stack_listing, 3},
        {"register machine", MachineKind::register_, false, register_loop, 300},
        {"inlined register machine", MachineKind::inlined, false, register_loop, 300},
    };
    for (const Case& c : cases) {
        for (const std::uint64_t from_step : {0, 5}) {
            vmlab::json::RunRequest request;
            request.machine = c.machine;
            request.listing = c.listing;
            request.text = c.text;
            request.from_step = from_step;
            vmlab::json::RunLimits limits;
            limits.max_machine_memory = c.pages * 4096;
            EXPECT_EQ(vmlab::json::run_view(request, limits)["end"]["status"], "halted")
                << c.what << " from step " << from_step;
            limits.max_machine_memory = c.pages * 4096 - 1;
            EXPECT_EQ(vmlab::json::run_view(request, limits)["end"]["status"], "memory-limit")
                << c.what << " from step " << from_step;
        }
    }
    // The server answers such a run 503 and names its cap: a page every two steps passes
    // 64 MiB before the step limit, recorded from a step past the cap, in a machine given the
    // whole memory (the default memory ends before the cap).
    std::string unrolled = "r_const 0 0\nr_const 1 1024\n";
    for (int i = 0; i < 50; ++i)
        unrolled += "r_store 0 1\nr_add 0 1\n";
    unrolled += "r_jumpgz 1 2\n";
    const json pages = {{"machine", "register"},
                        {"text", unrolled},
                        {"from_step", 40'000},
                        {"memory_size", 100'000'000}};
    const auto [status, answer] = post("/api/run", pages.dump());
    EXPECT_EQ(status, 503) << answer;
    EXPECT_NE(answer.value("error", "").find("64 MiB of machine memory"), std::string::npos)
        << answer;
}

// This process's resident memory in bytes (0 where /proc is absent).
std::size_t resident() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident_pages = 0;
    statm >> pages >> resident_pages;
    return resident_pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Each large compilation takes a few hundred megabytes while it is answered; after several,
// on as many workers, what the process holds has gone back close to where it was.
TEST_F(ServerTest, MemoryGoesBackAfterEachAnswer) {
#if VMLAB_UNDER_SANITIZER || !defined(__GLIBC__)
    GTEST_SKIP() << "only glibc's allocator is asked to give memory back";
#endif
    finish();
    ServerOptions options = small_limits();
    options.max_body = 256 * 1024;
    options.threads = 4;
    // The memory is what is measured, not the time: a loaded two-core machine must not turn
    // these compilations into 503s for taking longer than the default limit.
    options.limits.time_limit = std::chrono::milliseconds(120'000);
    start(options);
    const std::size_t before = resident();
    if (before == 0)
        GTEST_SKIP() << "no /proc/self/statm";
    const std::string request = json{{"source", nested_ifs(20'000)}}.dump();
    httplib::Client patient = client();
    patient.set_read_timeout(240);
    for (int i = 0; i < 6; ++i) {
        const auto result = patient.Post("/api/compile", request, "application/json");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
    }
    EXPECT_LT(resident(), before + (150u << 20)) << "before: " << (before >> 20) << " MiB";
}

// `vmlab serve` as a process: SIGTERM while a compilation is in flight lets it be answered and
// then ends the process with status 0, also under the sanitizers, whose leak check runs at
// that exit and makes the status non-zero on any leak.
TEST(ServeProcess, SigtermFinishesTheAnswerInFlightAndExitsCleanly) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    posix_spawn_file_actions_addclose(&actions, ends[1]);
    std::vector<std::string> words = {VMLAB_CLI_PATH, "serve", "--port", "0"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    // "vmlab: serving the playground at http://127.0.0.1:PORT/ ..."
    std::string line;
    char c = 0;
    while (!line.ends_with('\n') && ::read(ends[0], &c, 1) == 1)
        line += c;
    const std::size_t colon = line.rfind(':', line.find("/ "));
    ASSERT_NE(colon, std::string::npos) << line;
    const int port = std::stoi(line.substr(colon + 1));

    const auto connect_to_server = [port] {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        timeval wait{60, 0};
        setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        return socket;
    };
    const auto read_all = [](int socket) {
        std::string answer;
        char buffer[4096];
        ssize_t received = 0;
        while ((received = ::recv(socket, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(received));
        ::close(socket);
        return answer;
    };
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // A request that the server reads in one go (under its 16 KiB a read)...
    std::string source;
    for (int i = 0; i < 600; ++i)
        source += "printint + 1 2\n";
    const std::string body = json{{"source", source}}.dump();
    const std::string request =
        "POST /api/compile HTTP/1.1\r\n" + host +
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    const int in_flight = connect_to_server();
    ASSERT_EQ(::send(in_flight, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    // ...is read by the time a request sent after it on another connection is answered: it
    // is in flight when the signal comes.
    const int after = connect_to_server();
    const std::string get = "GET /api/limits HTTP/1.1\r\n" + host + "\r\n";
    ASSERT_EQ(::send(after, get.data(), get.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(get.size()));
    EXPECT_TRUE(read_all(after).starts_with("HTTP/1.1 200 "));
    ::kill(pid, SIGTERM);
    const std::string answer = read_all(in_flight);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 200);
    EXPECT_TRUE(answer.ends_with("}")) << answer.size();
    // What it says on its way out (a sanitizer's report) ends when it does.
    std::string said;
    while (::read(ends[0], &c, 1) == 1)
        said += c;
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
}

#endif  // _WIN32

}  // namespace
