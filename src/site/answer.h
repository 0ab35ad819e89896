// The playground's answers without a server: the page of a static site hands each request of
// its `api()` seam to these functions (in a Web Worker, through WebAssembly), and they answer
// it with the server's own `Api`, so that both pages show the same views of the same runs.
#pragma once

extern "C" {

// Answers one request: the method ("GET" or "POST"), the path ("/api/run", ...) and the body
// (a JSON text, empty for a GET). Returns the answer's body, valid until the next call.
const char* vmlab_site_answer(const char* method, const char* path, const char* body);

// The HTTP status of the last answer (200, 400, 503, ...).
int vmlab_site_status();
}
