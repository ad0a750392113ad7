// A test CA made by openssl and certificates that it signs, for TLS servers
// on 127.0.0.1.
#pragma once

#include <filesystem>

namespace quorvel {

struct test_certificates {
  std::filesystem::path ca;                           // the CA's certificate
  std::filesystem::path server_cert, server_key;      // for the address 127.0.0.1
  std::filesystem::path stranger_cert, stranger_key;  // for the name stranger.invalid only
  std::filesystem::path client_cert, client_key;      // a client's, for the name quorvel
};

// Makes them in `dir` (which must exist), valid for two days. Throws
// std::runtime_error when openssl fails.
test_certificates make_test_certificates(const std::filesystem::path& dir);

}  // namespace quorvel
