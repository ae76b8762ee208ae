// The far end of the console's serial line: the user's own terminal (standard input and output),
// a pseudo-terminal another terminal program opens, or one TCP client at a time on a listening
// socket (loopback unless the user names an address: the console has no login).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace fwsim {

struct LinkSpec {
  enum class Kind { Stdio, Pty, Tcp } kind = Kind::Stdio;
  std::string address = "127.0.0.1";
  uint16_t port = 0;
};

// "stdio", "pty", "tcp:PORT" or "tcp:ADDR:PORT"; nothing (with *error) for anything else.
std::optional<LinkSpec> ParseLinkSpec(const std::string& text, std::string* error);

class ConsoleLink {
 public:
  virtual ~ConsoleLink() = default;
  // Opens the link; false with *error. `announce` is where the link says where it is.
  virtual bool Open(std::string* error) = 0;
  // Waits at most `timeoutMs` for bytes and appends what came to *bytes. False once the other
  // end is gone for good (end of input, the terminal closed).
  virtual bool Read(int timeoutMs, std::string* bytes) = 0;
  // Sends bytes; drops them when nobody is there to take them.
  virtual void Write(const std::string& bytes) = 0;
  // Whether a person's terminal is attached in raw mode (the keys then come one at a time).
  virtual bool Interactive() const { return false; }
  // A line for the user when the link opened ("console on /dev/pts/3").
  virtual std::string Where() const { return {}; }
};

std::unique_ptr<ConsoleLink> MakeLink(const LinkSpec& spec);

}  // namespace fwsim
