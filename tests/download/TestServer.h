#pragma once

// A real HTTP server on 127.0.0.1 for the download tests: a free port, its
// own thread, short socket timeouts, and a watchdog that stops it after a
// bounded time even if a test forgets to.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace calvento::testing {

class TestServer {
public:
    explicit TestServer(std::chrono::seconds lifetime = std::chrono::seconds(60))
    {
        server.set_read_timeout(5, 0);
        server.set_write_timeout(5, 0);
        server.set_keep_alive_max_count(1);
        m_port = server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { server.listen_after_bind(); });
        m_watchdog = std::thread([this, lifetime] {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, lifetime, [&] { return m_stopping; });
            server.stop();
        });
        // The socket already listens; wait until the loop runs so that stop() reaches it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

    ~TestServer() { stop(); }

    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_watchdog.joinable())
            m_watchdog.join();
        server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    int port() const { return m_port; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    httplib::Server server;

private:
    int m_port { 0 };
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping { false };
    std::thread m_thread;
    std::thread m_watchdog;
};

} // namespace calvento::testing
