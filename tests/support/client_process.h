#pragma once

#include "support/temp_home.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kz::testing {

// The environment of a client started in the temporary home: the home's variables, a plain PATH and the test run's
// sanitizer settings.
std::vector<std::string> clientEnvironment(TempHome& home);

struct ClientRun {
  std::string output;
  int exitStatus = -1;  // -1 when the client did not exit normally
};

// Hands the test's own display (and the software-rendering and web-engine settings its display needs) to a client
// started in the temporary home.
void passDisplayTo(TempHome& home);

// Starts the real client in the temporary home and reads what it prints. After every read, doneWithClient sees all
// output so far; once it answers true the client is sent the signal. Returns everything printed up to its exit.
ClientRun runClientUntil(TempHome& home, int signalNumber,
                         const std::function<bool(const std::string& output)>& doneWithClient,
                         const std::vector<std::string>& arguments = {});

// Starts the real client in the temporary home, runs whileRunning, then sends the client SIGTERM and returns what it
// printed. For runs that print too little to tell from their output when they are ready: whileRunning waits for
// what does tell, and the output must fit the pipe until it returns.
ClientRun runClientWhile(TempHome& home, const std::function<void()>& whileRunning,
                         const std::vector<std::string>& arguments = {});

// What a running client has printed so far, read whenever the test asks.
class ClientOutput {
 public:
  ClientOutput(int fd, std::string& text) : fd_(fd), text_(text) {}
  // Whether the client has printed the text by now (reads what has arrived, never waits for more).
  bool printed(std::string_view text);

 private:
  int fd_;
  std::string& text_;
};

// Starts the real client in the temporary home and runs whileRunning, which ends the client as a user does (closes its
// main window, say); then reads what it printed until the client has exited by itself. When whileRunning fails the
// client gets SIGTERM instead.
ClientRun runClientUntilTheUserQuits(TempHome& home, const std::function<void(ClientOutput&)>& whileRunning,
                                     const std::vector<std::string>& arguments = {});

// Runs the real client in the temporary home with the arguments until it exits by itself; the output holds what it
// printed to standard output and standard error.
ClientRun runClientToExit(TempHome& home, const std::vector<std::string>& arguments);

}  // namespace kz::testing
