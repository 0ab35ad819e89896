// The playground's HTTP API, against a server on a free port of 127.0.0.1 in this process.
#include <httplib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "server/server.h"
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
        return options;
    }

    void SetUp() override {
        server_ = std::make_unique<Server>(small_limits());
        std::string problem;
        const std::optional<int> port = server_->bind(problem);
        ASSERT_TRUE(port) << problem;
        port_ = *port;
        thread_ = std::thread([this] { server_->serve(); });
    }

    void TearDown() override {
        server_->stop();
        if (thread_.joinable())
            thread_.join();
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

TEST_F(ServerTest, RunsEveryMachineAndRecordsWhatChanged) {
    const json stack = run({{"machine", "stack"}, {"text", "var n\nn = 7\nprintint + n 1"}});
    ASSERT_TRUE(stack["ok"]) << stack;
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

    // The step cap holds whatever the request asks for.
    json distant = loop;
    distant["from_step"] = 1'000'000;
    const json capped = run(distant);
    EXPECT_EQ(capped["end"]["status"], "step-limit");
    EXPECT_EQ(capped["end"]["steps"], 50'000);
    EXPECT_TRUE(capped["steps"].empty());
}

TEST_F(ServerTest, TimesTheEngines) {
    auto [status, timing] =
        post("/api/time", R"({"source": "var n\nn = 1000\nwhile < 0 n\n  n = - n 1"})");
    ASSERT_EQ(status, 200);
    EXPECT_TRUE(timing["same_output"]);
    EXPECT_TRUE(timing["engines"]["reference"]["ns"].is_number());
    EXPECT_TRUE(timing["engines"]["fast"]["ns"].is_number());
    // The native tier is timed where this build has it.
    const bool native = vmlab::engine_available(vmlab::Engine::Jit);
    EXPECT_EQ(timing["engines"]["native"].is_null(), !native);
    if (native) {
        EXPECT_TRUE(timing["engines"]["native"]["ns"].is_number());
        EXPECT_TRUE(timing["engines"]["native"]["translate_ns"].is_number());
    }
    EXPECT_TRUE(timing["engines"]["fast"]["translate_ns"].is_number());
    // Three instructions set n; each of the 1000 rounds runs the condition's eight and the
    // body's seven; the last test of the condition runs seven.
    EXPECT_EQ(timing["steps"], 3 + 1000 * 15 + 7);
    EXPECT_EQ(timing["native_available"], native);

    // A run the reference stops at a limit: no engine after it ran, and the answer still says
    // whether the native tier is built.
    auto [stopped_status, stopped] =
        post("/api/time", R"({"source": "var n\nwhile < n 1\n  n = 0"})");
    ASSERT_EQ(stopped_status, 200);
    EXPECT_NE(stopped["status"], "ran");
    EXPECT_TRUE(stopped["steps"].is_null());
    EXPECT_TRUE(stopped["engines"]["fast"].is_null());
    EXPECT_EQ(stopped["native_available"], native);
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
        {"/api/compile", "{}", 400},
        {"/api/compile", R"({"source": ")" + std::string(5000, ' ') + R"("})", 413},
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

// 17 nested `==` in 100 bytes would make 3 M instructions: the server refuses them before
// building any, under its own limit, and answers the next request.
TEST_F(ServerTest, CompilingRefusesCodeLargerThanTheServersLimit) {
    std::string source = "printint";
    for (int i = 0; i < 17; ++i)
        source += " ==";
    for (int i = 0; i < 18; ++i)
        source += " 1";
    auto [status, answer] = post("/api/compile", json{{"source", source}}.dump());
    ASSERT_EQ(status, 200);
    EXPECT_FALSE(answer["ok"]);
    EXPECT_NE(answer["error"]["message"].get<std::string>().find("program too large"),
              std::string::npos)
        << answer;
    EXPECT_EQ(answer["error"]["line"], 1);
    EXPECT_EQ(answer["error"]["column"], 1);
    auto [next_status, next] = post("/api/compile", R"({"source": "printint 1"})");
    EXPECT_EQ(next_status, 200);
    EXPECT_TRUE(next["ok"]);
}

}  // namespace
