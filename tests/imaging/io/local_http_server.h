#pragma once
// A plain HTTP server on 127.0.0.1 for the download tests: it answers each
// request target with a prepared reply and remembers what it was asked.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LocalHttpServer {
public:
  struct Reply {
    int Status = 200;
    std::string ContentType = "image/jpeg";
    std::vector<uint8_t> Body;
    bool SendLength = true;  // without it the body ends when the connection closes
    // Hostile servers: the body sent again and again (no length), or one
    // byte at a time with a pause between. Either stops when the client
    // hangs up, or after 30 seconds.
    bool Endless = false;
    int ByteDelayMs = 0;
    // Announced instead of the body's size: more announced than sent is a
    // transfer cut off before its end.
    int64_t AnnouncedLength = -1;
  };

  LocalHttpServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalHttpServer() { Stop(); }

  void Stop() {
    stop_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int Port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void Set(const std::string& target, Reply reply) {
    std::lock_guard lock(m_);
    replies_[target] = std::move(reply);
  }
  // The request heads received, in order.
  std::vector<std::string> Requests() {
    std::lock_guard lock(m_);
    return requests_;
  }

private:
  void serve() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      handle(c);
      ::close(c);
    }
  }

  void handle(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    Reply r;
    {
      std::lock_guard lock(m_);
      requests_.push_back(head);
      auto it = replies_.find(target);
      if (it != replies_.end())
        r = it->second;
      else
        r = Reply{404, "text/html", {'n', 'o'}, true};
    }
    std::string out = "HTTP/1.1 " + std::to_string(r.Status) + " X\r\nContent-Type: " + r.ContentType + "\r\n";
    if (r.SendLength && !r.Endless)
      out += "Content-Length: " +
             std::to_string(r.AnnouncedLength >= 0 ? r.AnnouncedLength : static_cast<int64_t>(r.Body.size())) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!sendAll(c, out)) return;
    const std::string body(r.Body.begin(), r.Body.end());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    if (r.Endless) {
      while (!stop_ && std::chrono::steady_clock::now() < until && !body.empty() && sendAll(c, body)) {
      }
    } else if (r.ByteDelayMs > 0) {
      for (char b : body) {
        if (stop_ || std::chrono::steady_clock::now() >= until || !sendAll(c, std::string(1, b))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(r.ByteDelayMs));
      }
    } else {
      sendAll(c, body);
    }
  }

  static bool sendAll(int c, const std::string& data) {
    for (size_t sent = 0; sent < data.size();) {
      const ssize_t n = ::send(c, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> requests_;
};
