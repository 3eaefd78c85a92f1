// A secret handed to another program through a named pipe (Windows), so that it never lies
// in a file: the program opens the pipe's name as if it were a file and reads the secret,
// and nothing is left behind when the packer ends, however it ends.
#ifndef VORNIX_PACKER_SECRET_PIPE_H
#define VORNIX_PACKER_SECRET_PIPE_H

#ifdef _WIN32

#include <string>
#include <thread>

namespace vornix::packer {

// The pipe "\\.\pipe\vornix-onefile-<random>": made by this object alone (it is the first
// and only instance of its name), open to this user alone (a protected DACL that grants the
// token's user and nobody else) and to no other machine. A thread waits for one program to
// connect, writes the secret once and closes its end: the program reads the secret and then
// the end of the file; whoever comes later finds no pipe.
class SecretPipe {
 public:
  // Throws an input Failure when no such pipe can be made.
  explicit SecretPipe(std::string secret);
  // Stops waiting for a program that never came (one that failed before it read the secret)
  // and closes the pipe; returns without waiting for anyone.
  ~SecretPipe();
  SecretPipe(const SecretPipe&) = delete;
  SecretPipe& operator=(const SecretPipe&) = delete;

  // The name to open, in UTF-8, as the program is given it.
  const std::string& name() const { return name_; }

 private:
  void serve(void* connected);  // `connected`: the event of the connection's wait

  std::string secret_;
  std::string name_;
  void* pipe_ = nullptr;
  void* stop_ = nullptr;  // an event: the owner is done with the pipe
  std::thread server_;
};

}  // namespace vornix::packer

#endif

#endif
