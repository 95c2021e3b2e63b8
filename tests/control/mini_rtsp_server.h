// A small RTSP server on 127.0.0.1 for the control's connection tests: it either answers
// DESCRIBE, OPTIONS, SETUP and PLAY of one H.264 track (and then stays silent), or closes
// every connection at once, and counts the connections it accepted.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace controltest {

class MiniRtspServer {
 public:
  enum class Mode { Serve, Refuse };

  // Binds to the loopback address with port 0, because `a{}` zeroes `sin_port`, so the kernel
  // picks a free port; `getsockname` then reads that port back into `port_` before the thread
  // starts.
  explicit MiniRtspServer(Mode mode) : mode_(mode) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 8);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // `Run` checks `stop_` at least every 50 ms (the `poll` timeout), so `join` returns shortly
  // after. Client descriptors are closed only after the join, because `clients_` belongs to the
  // server thread.
  ~MiniRtspServer() {
    stop_ = true;
    thread_.join();
    for (int fd : clients_) close(fd);
    close(listen_);
  }

  std::uint16_t port() const { return port_; }
  // Counts every accepted connection in both modes, including those that `Refuse` closes straight
  // away.
  int accepted() const { return accepted_.load(); }

 private:
  void Run() {
    while (!stop_) {
      // Rebuilt on each pass because `clients_` grows. Entry 0 is the listening socket, and entry
      // i+1 stands for `clients_[i]` and `buffers_[i]`.
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
      // A timeout or a failed `poll` just loops round to check `stop_` again.
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          ++accepted_;
          if (mode_ == Mode::Refuse) {
            close(c);
          } else {
            clients_.push_back(c);
            // `buffers_` is kept index-parallel to `clients_`, one pending-text string per client.
            buffers_.emplace_back();
          }
        }
      }
      // `fds` was built before the accept, so a client accepted in this pass is first polled on
      // the next one.
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents & POLLIN) Serve(i - 1);
      }
    }
  }

  void Serve(std::size_t i) {
    char buf[4096];
    const ssize_t n = read(clients_[i], buf, sizeof buf);
    // On end of stream or a read error nothing is answered; the descriptor stays in `clients_`
    // until the destructor.
    if (n <= 0) return;
    buffers_[i].append(buf, static_cast<std::size_t>(n));
    std::size_t end;
    // A request ends at a blank line and any body is ignored. Several requests in one read are
    // answered in order, and a trailing partial one waits for the next read. For example, "OPTIONS
    // …\r\nCSeq: 1\r\n\r\nPLA" gets one reply and leaves "PLA" buffered.
    while ((end = buffers_[i].find("\r\n\r\n")) != std::string::npos) {
      const std::string request = buffers_[i].substr(0, end + 4);
      buffers_[i].erase(0, end + 4);
      const std::string reply = Reply(request);
      (void)!write(clients_[i], reply.data(), reply.size());
    }
  }

  // The search needs the CRLF in front, so a header on the request line is never found. The match
  // is case-sensitive. For "\r\nCSeq: 3\r\n", 2+4+1 characters past `at` is just after the colon;
  // the spaces are skipped, giving "3". A missing header gives an empty string.
  static std::string Header(const std::string& request, const std::string& name) {
    const auto at = request.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    auto start = request.find_first_not_of(' ', at + name.size() + 3);
    return request.substr(start, request.find("\r\n", start) - start);
  }

  static std::string Reply(const std::string& request) {
    // Every reply is 200 OK and echoes `CSeq`. The method is chosen by prefix.
    const std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + Header(request, "CSeq") + "\r\n";
    if (request.starts_with("DESCRIBE")) {
      const std::string sdp =
          "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\nc=IN IP4 0.0.0.0\r\n"
          "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n";
      return head + "Content-Type: application/sdp\r\nContent-Length: " +
             std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    }
    // The client's `Transport` is echoed back with `server_port` appended, under a fixed session
    // id.
    if (request.starts_with("SETUP")) {
      return head + "Session: 42\r\nTransport: " + Header(request, "Transport") +
             ";server_port=6970-6971\r\n\r\n";
    }
    if (request.starts_with("PLAY")) return head + "Session: 42\r\n\r\n";
    // `OPTIONS` and any other method get only the status line and `CSeq`.
    return head + "\r\n";
  }

  const Mode mode_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> clients_;          // server thread only
  std::vector<std::string> buffers_;  // server thread only
  std::thread thread_;
};

}  // namespace controltest
