// A plain HTTP/1.1 client the benches speak to their CalDAV peer with: one
// connection to a loopback port, kept while the server keeps it, Basic
// authentication with the user's name (the peer runs without
// authentication and takes the name as the user).
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace kalbench {

// One HTTP/1.1 connection to a loopback port; reconnects when the server
// has closed it.
class Http {
 public:
  explicit Http(std::uint16_t port) : port_(port) {}
  ~Http() { Drop(); }
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  // Sends the request; *status is the answer's status code and *body its body.
  bool Send(const std::string& method, const std::string& path, const std::string& user,
            const std::vector<std::string>& headers, const std::string& body, int* status, std::string* answer) {
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                      Base64(user + ":x") + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (const std::string& h : headers) req += h + "\r\n";
    req += "\r\n" + body;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !Connect()) return false;
      if (WriteAll(req) && ReadAnswer(status, answer)) return true;
      Drop();  // a kept connection the server closed meanwhile: once more on a new one
    }
    return false;
  }

 private:
  static std::string Base64(const std::string& in) {
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
      const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                         static_cast<unsigned char>(in[i + 2]);
      for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    if (i < in.size()) {
      unsigned v = static_cast<unsigned char>(in[i]) << 16;
      if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
      out += kAlphabet[(v >> 18) & 63];
      out += kAlphabet[(v >> 12) & 63];
      out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
      out += '=';
    }
    return out;
  }

  bool Connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    const int one = 1;
    (void)::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // only a latency hint
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      Drop();
      return false;
    }
    buffer_.clear();
    return true;
  }

  void Drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool WriteAll(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // More bytes into buffer_; false at the end of the stream or on failure.
  bool Fill() {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  static std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  }

  bool ReadAnswer(int* status, std::string* body) {
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return false;
    }
    const std::string head = Lower(buffer_.substr(0, head_end));
    buffer_.erase(0, head_end + 4);
    if (head.size() < 12 || head.compare(0, 5, "http/") != 0) return false;
    *status = std::atoi(head.c_str() + head.find(' ') + 1);
    const bool close = head.find("\nconnection: close") != std::string::npos ||
                       head.compare(0, 8, "http/1.0") == 0;
    const std::size_t cl = head.find("\ncontent-length:");
    if (head.find("\ntransfer-encoding: chunked") != std::string::npos) {
      body->clear();
      for (;;) {
        std::size_t eol;
        while ((eol = buffer_.find("\r\n")) == std::string::npos) {
          if (!Fill()) return false;
        }
        const std::size_t size = std::strtoul(buffer_.c_str(), nullptr, 16);
        while (buffer_.size() < eol + 2 + size + 2) {
          if (!Fill()) return false;
        }
        body->append(buffer_, eol + 2, size);
        buffer_.erase(0, eol + 2 + size + 2);
        if (size == 0) break;
      }
    } else if (cl != std::string::npos) {
      const std::size_t size = std::strtoul(head.c_str() + cl + 16, nullptr, 10);
      while (buffer_.size() < size) {
        if (!Fill()) return false;
      }
      *body = buffer_.substr(0, size);
      buffer_.erase(0, size);
    } else {
      while (Fill()) {
      }
      *body = std::move(buffer_);
      buffer_.clear();
      Drop();
      return true;
    }
    if (close) Drop();
    return true;
  }

  std::uint16_t port_;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace kalbench
