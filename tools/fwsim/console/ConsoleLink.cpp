/*
 * Carries the console's bytes between the program and one of three places: standard input and
 * output, a pseudo-terminal or a TCP client. ParseLinkSpec checks the user's text, MakeLink builds
 * the matching link, and Open must succeed before bytes can flow. The links share two descriptor
 * helpers, one that reads after a bounded wait and one that writes with limited patience. They
 * differ in what an end means: standard input ends for good, while the other two wait for the next
 * peer.
 */
#include "console/ConsoleLink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "console/HostTerminal.h"

namespace fwsim {
namespace {

// Reads what is there (after waiting for it at most timeoutMs); false on end of file or error.
bool ReadFd(int fd, int timeoutMs, std::string* bytes, bool* gone) {
  struct pollfd p {fd, POLLIN, 0};
  int n = poll(&p, 1, timeoutMs);
  // A timeout or a signal during the wait is not an end, so the caller sees success with no bytes
  // added.
  if (n <= 0) return n == 0 || errno == EINTR;
  char buffer[4096];
  // One read takes at most 4096 bytes; the rest stays in the descriptor for the next call.
  ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    bytes->append(buffer, static_cast<size_t>(got));
    return true;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  *gone = true;
  return false;
}

void WriteFd(int fd, const std::string& bytes, bool socket) {
  size_t at = 0;
  // Counts full-buffer waits over the whole call and is not reset by progress: 50 waits of 20 ms
  // bound the waiting to about one second. Only a non-blocking descriptor reports a full buffer
  // this way.
  int waits = 0;
  while (at < bytes.size()) {
    // MSG_NOSIGNAL makes a vanished client an error return rather than a SIGPIPE. Either call may
    // take only part of the bytes, so the loop goes on from where it stopped.
    ssize_t n = socket ? send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL)
                       : write(fd, bytes.data() + at, bytes.size() - at);
    if (n > 0) {
      at += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full buffer: wait a little for the reader, then drop the rest as a line with nobody
    // listening would.
    if (n < 0 && errno == EAGAIN && waits++ < 50) {
      struct pollfd p {fd, POLLOUT, 0};
      poll(&p, 1, 20);
      continue;
    }
    return;
  }
}

class StdioLink : public ConsoleLink {
 public:
  bool Open(std::string*) override {
    // The link owns the HostTerminal, so that object lives exactly as long as the link does.
    terminal_ = std::make_unique<HostTerminal>(STDIN_FILENO);
    return true;
  }
  bool Read(int timeoutMs, std::string* bytes) override {
    // The end is reported one call late: the read that meets it still returns true, and the next
    // one returns false without touching the descriptor.
    if (eof_) return false;
    bool gone = false;
    ReadFd(STDIN_FILENO, timeoutMs, bytes, &gone);
    eof_ = gone;
    return true;  // the bytes that came with the end are handed over first
  }
  void Write(const std::string& bytes) override { WriteFd(STDOUT_FILENO, bytes, false); }
  bool Interactive() const override { return terminal_ && terminal_->IsTerminal(); }
  bool Ended() const { return eof_; }

 private:
  std::unique_ptr<HostTerminal> terminal_;
  bool eof_ = false;
};

class PtyLink : public ConsoleLink {
 public:
  ~PtyLink() override {
    if (master_ >= 0) close(master_);
  }
  bool Open(std::string* error) override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // The other side can be opened only after it has been granted and unlocked, so these steps
    // come first. If one fails, the destructor still closes the master.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      *error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
      return false;
    }
    const char* name = ptsname(master_);
    path_ = name != nullptr ? name : "?";
    // The line is raw: what the firmware sends arrives as it is.
    int slave = open(path_.c_str(), O_RDWR | O_NOCTTY);
    if (slave >= 0) {
      struct termios t;
      if (tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
      }
      // Kept open so that the master reads no hang-up before a terminal program opens it.
      holder_ = slave;
    }
    // Non-blocking, so that with nobody reading, a full buffer makes WriteFd wait briefly and give
    // up instead of stalling the machine.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
  }
  bool Read(int timeoutMs, std::string* bytes) override {
    bool gone = false;
    ReadFd(master_, timeoutMs, bytes, &gone);
    // Without the pause, a hang-up would make poll return at once each time and the caller would
    // spin. The result stays true, so this link never reports an end.
    if (gone) {
      // Nobody has the other side open (a terminal program left): wait for the next one.
      struct timespec pause {0, 20 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    return true;
  }
  void Write(const std::string& bytes) override { WriteFd(master_, bytes, false); }
  std::string Where() const override { return "console on " + path_ + " (attach a terminal program to it)"; }

 private:
  int master_ = -1;
  int holder_ = -1;
  std::string path_;
};

// Serves one client at a time over IPv4. The listener stays open throughout, so a client can leave
// and another take its place.
class TcpLink : public ConsoleLink {
 public:
  explicit TcpLink(LinkSpec spec) : spec_(std::move(spec)) {}
  ~TcpLink() override {
    if (client_ >= 0) close(client_);
    if (listener_ >= 0) close(listener_);
  }
  bool Open(std::string* error) override {
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(spec_.port);
    if (inet_pton(AF_INET, spec_.address.c_str(), &address.sin_addr) != 1) {
      *error = "--serial tcp: '" + spec_.address + "' is not an IPv4 address";
      return false;
    }
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Allows the port to be bound again soon after an earlier run, while its old connections are
    // still winding down.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 1) != 0) {
      *error = "--serial tcp: cannot listen on " + spec_.address + ":" + std::to_string(spec_.port) + ": " +
               std::strerror(errno);
      return false;
    }
    // Port 0 asks the system to pick a free port; reading the address back lets Where() show the
    // real one.
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    spec_.port = ntohs(address.sin_port);
    return true;
  }
  bool Read(int timeoutMs, std::string* bytes) override {
    struct pollfd p[2] = {{listener_, POLLIN, 0}, {client_, POLLIN, 0}};
    // The client's entry is polled only when there is a client. Otherwise its revents stays 0, so
    // a client accepted below is first read on the next call.
    int n = poll(p, client_ >= 0 ? 2 : 1, timeoutMs);
    if (n <= 0) return true;
    if (p[0].revents & POLLIN) {
      // A surplus connection is accepted too, because left pending it would keep the listener
      // readable and end every wait early.
      int incoming = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (incoming >= 0 && client_ >= 0) {
        // One client at a time: the console is not shared.
        const char busy[] = "fwsim: the console already has a client\r\n";
        send(incoming, busy, sizeof busy - 1, MSG_NOSIGNAL);
        close(incoming);
      } else if (incoming >= 0) {
        client_ = incoming;
        fcntl(client_, F_SETFL, fcntl(client_, F_GETFL) | O_NONBLOCK);
      }
    }
    // A hang-up or error also goes through ReadFd, so bytes sent before the client left are still
    // collected; the client is closed only once a read finds the end. The timeout is 0 because the
    // wait was already spent above.
    if (client_ >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      bool gone = false;
      ReadFd(client_, 0, bytes, &gone);
      if (gone) {
        close(client_);
        client_ = -1;  // the next client may come
      }
    }
    return true;
  }
  void Write(const std::string& bytes) override {
    // With no client, output is dropped, not stored for the next one.
    if (client_ >= 0) WriteFd(client_, bytes, true);
  }
  std::string Where() const override {
    return "console listening on " + spec_.address + ":" + std::to_string(spec_.port) + " (one client at a time)";
  }

 private:
  LinkSpec spec_;
  int listener_ = -1;
  int client_ = -1;
};

}  // namespace

std::optional<LinkSpec> ParseLinkSpec(const std::string& text, std::string* error) {
  LinkSpec spec;
  if (text == "stdio") return spec;
  if (text == "pty") {
    spec.kind = LinkSpec::Kind::Pty;
    return spec;
  }
  if (text.rfind("tcp:", 0) == 0) {
    spec.kind = LinkSpec::Kind::Tcp;
    std::string rest = text.substr(4);
    size_t colon = rest.rfind(':');
    std::string port = colon == std::string::npos ? rest : rest.substr(colon + 1);
    if (colon != std::string::npos) spec.address = rest.substr(0, colon);
    char* end = nullptr;
    long value = port.empty() ? -1 : std::strtol(port.c_str(), &end, 10);
    // The empty test must come first, since end is still null when strtol was not called. Trailing
    // characters, as in "50x", leave end short of the terminator and are refused.
    if (port.empty() || *end != '\0' || value < 0 || value > 65535 || spec.address.empty()) {
      *error = "--serial: expected tcp:PORT or tcp:ADDR:PORT with a port 0-65535, got '" + text + "'";
      return std::nullopt;
    }
    spec.port = static_cast<uint16_t>(value);
    struct in_addr probe;
    if (inet_pton(AF_INET, spec.address.c_str(), &probe) != 1) {
      *error = "--serial: '" + spec.address + "' is not an IPv4 address";
      return std::nullopt;
    }
    return spec;
  }
  *error = "--serial: expected stdio, pty, tcp:PORT or tcp:ADDR:PORT, got '" + text + "'";
  return std::nullopt;
}

// The caller owns the link, which has opened nothing yet; Open does that.
std::unique_ptr<ConsoleLink> MakeLink(const LinkSpec& spec) {
  switch (spec.kind) {
    case LinkSpec::Kind::Pty: return std::make_unique<PtyLink>();
    case LinkSpec::Kind::Tcp: return std::make_unique<TcpLink>(spec);
    default: return std::make_unique<StdioLink>();
  }
}

}  // namespace fwsim
