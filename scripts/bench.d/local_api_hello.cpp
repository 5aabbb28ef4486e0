// The comparison peer of the local-api benchmark: a minimal cpp-httplib server on 127.0.0.1
// that answers GET on every path with the bytes of a file, as JSON.
// Usage: local_api_hello PORT BODY_FILE
#include <httplib.h>

#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    const std::string bytes = body.str();
    httplib::Server server;
    server.set_tcp_nodelay(true);  // as the local API does; without it Nagle costs each reply 40 ms
    server.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) { res.set_content(bytes, "application/json"); });
    return server.listen("127.0.0.1", std::stoi(argv[1])) ? 0 : 1;
}
