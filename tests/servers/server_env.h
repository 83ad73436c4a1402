// The test servers' variables for C++ tests: server_env("HTTPBIN_URL") reads
// the env file `tests/servers/servers start` writes (NAME=value lines).
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace tarsk_test {

// TARSK_SERVERS_ENV in the environment wins (CTest and `servers run` set it);
// otherwise the path CMake compiled in.
inline std::string servers_env_path() {
  if (const char *path = std::getenv("TARSK_SERVERS_ENV"); path != nullptr && *path != '\0')
    return path;
#ifdef TARSK_SERVERS_ENV_FILE
  return TARSK_SERVERS_ENV_FILE;
#else
  return {};
#endif
}

inline const std::map<std::string, std::string> &servers_env() {
  static const std::map<std::string, std::string> values = [] {
    std::map<std::string, std::string> read;
    std::ifstream file(servers_env_path());
    for (std::string line; std::getline(file, line);) {
      if (auto eq = line.find('='); eq != std::string::npos)
        read.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return read;
  }();
  return values;
}

// The variable's value, or "" when the servers are not running.
inline std::string server_env(const std::string &name) {
  auto found = servers_env().find(name);
  return found == servers_env().end() ? std::string() : found->second;
}

}  // namespace tarsk_test
