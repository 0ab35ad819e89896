#include "site/answer.h"

#include <string>

#include "server/api.h"

namespace {

using vmlab::server::Api;
using vmlab::server::HttpAnswer;
using vmlab::server::HttpRequest;

// The site serves one page in one thread: the server's defaults, asked as from its own host.
constexpr int site_port = 80;

Api& site_api() {
    static Api api = [] {
        vmlab::server::ServerOptions options;
        options.port = site_port;
        options.host = "localhost";
        options.runs_at_once = 1;
        return Api(options);
    }();
    return api;
}

HttpAnswer last_answer;

}  // namespace

extern "C" const char* vmlab_site_answer(const char* method, const char* path, const char* body) {
    HttpRequest request;
    request.method = method != nullptr ? method : "";
    request.target = path != nullptr ? path : "";
    request.headers = {{"host", "localhost"}, {"content-type", "application/json"}};
    request.body = body != nullptr ? body : "";
    last_answer = site_api().answer(request);
    return last_answer.body.c_str();
}

extern "C" int vmlab_site_status() {
    return last_answer.status;
}
