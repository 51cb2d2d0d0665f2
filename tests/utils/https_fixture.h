// A local HTTPS server for the download tests: a throw-away CA made with the openssl command
// line, and an httplib::SSLServer on 127.0.0.1 with a free port, run in a thread.
#pragma once

#include "support/test_support.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

namespace vorlen::testing {

/// A CA and one server certificate signed by it, for the given subjectAltName.
class TestCertificates {
public:
    explicit TestCertificates(const std::filesystem::path& folder,
                              std::string_view alt_names = "IP:127.0.0.1,DNS:localhost")
        : m_folder(folder) {
        std::filesystem::create_directories(folder);
        write_file(folder / "server.ext", "subjectAltName=" + std::string(alt_names) +
                                              "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        const std::string curve = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        run("openssl req -x509" + curve +
            " -keyout ca.key -out ca.pem -days 2 -subj '/CN=vorlen unit test CA'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
        run("openssl req" + curve + " -keyout server.key -out server.csr -subj /CN=127.0.0.1");
        run("openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
            " -out server.pem -days 2 -extfile server.ext");
    }

    std::filesystem::path ca() const { return m_folder / "ca.pem"; }
    std::filesystem::path cert() const { return m_folder / "server.pem"; }
    std::filesystem::path key() const { return m_folder / "server.key"; }

private:
    void run(const std::string& command) {
        std::string line = "cd '" + m_folder.string() + "' && " + command + " >openssl.log 2>&1";
        if (std::system(line.c_str()) != 0)
            ADD_FAILURE() << "openssl failed: " << command << "\n" << read_file(m_folder / "openssl.log");
    }

    std::filesystem::path m_folder;
};

/// An HTTPS server on 127.0.0.1 (port chosen by the system), stopped and joined at the end.
class HttpsServer {
public:
    explicit HttpsServer(const TestCertificates& certificates)
        : m_server(certificates.cert().c_str(), certificates.key().c_str()) {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            ADD_FAILURE() << "cannot bind the test server";
    }
    ~HttpsServer() { stop(); }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    httplib::Server& routes() { return m_server; }

    /// Serves in a thread; the socket listens already, so early clients just wait.
    void start() {
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() before the loop runs would be lost and leave the thread listening forever.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void stop() {
        m_server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    int port() const { return m_port; }
    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }

private:
    httplib::SSLServer m_server;
    int m_port = 0;
    std::thread m_thread;
};

/// Deterministic bytes that no compressor shrinks much.
inline std::string random_bytes(size_t size, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

} // namespace vorlen::testing
