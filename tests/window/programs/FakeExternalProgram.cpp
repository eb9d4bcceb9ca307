// Stands in for the programs the window starts outside itself: the help
// viewer and the installer's maintenance tool. It appends to the file named
// by QUORVEL_FAKE_RECORD how it was called and every line it receives, so a
// test can read back what the window sent.
//
// As a help viewer (called with "-enableRemoteControl") it reads commands
// from its input until that closes or it is terminated. As a maintenance
// tool it writes QUORVEL_FAKE_OUTPUT to its output, waits
// QUORVEL_FAKE_SLEEP_MS milliseconds and exits with QUORVEL_FAKE_EXIT.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void record(const std::string& line) {
  const char* path = std::getenv("QUORVEL_FAKE_RECORD");
  if (!path) return;
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

int number(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  record(std::string("program: ") + argv[0]);
  bool viewer = false;
  for (int i = 1; i < argc; ++i) {
    record(std::string("arg: ") + argv[i]);
    viewer = viewer || std::strcmp(argv[i], "-enableRemoteControl") == 0;
  }
  if (viewer) {
    // Only a line ending in a line feed counts as a command.
    std::string line;
    for (int c; (c = std::fgetc(stdin)) != EOF;) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      record("command: " + line);
      line.clear();
    }
    return 0;
  }
  if (const char* output = std::getenv("QUORVEL_FAKE_OUTPUT")) std::fputs(output, stdout);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(number("QUORVEL_FAKE_SLEEP_MS")));
  return number("QUORVEL_FAKE_EXIT");
}
