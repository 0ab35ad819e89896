#include "site/answer.h"

#include <string>

#include "server/api.h"

namespace {

using vmlab::server::Api;
using vmlab::server::HttpAnswer;
using vmlab::server::HttpRequest;

// The site answers one request at a time in one thread: the server's limits, no run slots.
Api& site_api() {
    static Api api(vmlab::server::ServerOptions{}, nullptr);
    return api;
}

HttpAnswer last_answer;

}  // namespace

extern "C" const char* vmlab_site_answer(const char* method, const char* path, const char* body) {
    HttpRequest request;
    request.method = method != nullptr ? method : "";
    request.target = path != nullptr ? path : "";
    request.body = body != nullptr ? body : "";
    last_answer = site_api().answer_in_process(request);
    return last_answer.body.c_str();
}

extern "C" int vmlab_site_status() {
    return last_answer.status;
}
