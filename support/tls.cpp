#include "support/tls.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.h"

namespace quorvel {
namespace {

void openssl(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (run_logged(argv, dir / "openssl.log", std::chrono::minutes(1)) != 0) {
    throw std::runtime_error("openssl " + args.front() + " failed, see " +
                             (dir / "openssl.log").string());
  }
}

// A key and a certificate for `subject`, signed by the CA in `dir`.
void issue(const std::filesystem::path& dir, const std::string& name, const std::string& subject,
           const std::string& extensions) {
  const std::string base = (dir / name).string();
  openssl(dir, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".key", "-out",
                base + ".csr", "-subj", subject});
  std::ofstream(base + ".ext") << extensions << "\n";
  openssl(dir, {"x509", "-req", "-in", base + ".csr", "-CA", (dir / "ca.pem").string(), "-CAkey",
                (dir / "ca.key").string(), "-CAcreateserial", "-days", "2", "-out", base + ".pem",
                "-extfile", base + ".ext"});
}

}  // namespace

test_certificates make_test_certificates(const std::filesystem::path& dir) {
  openssl(dir,
          {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (dir / "ca.key").string(),
           "-out", (dir / "ca.pem").string(), "-days", "2", "-subj", "/CN=quorvel test CA"});
  issue(dir, "server", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1");
  issue(dir, "stranger", "/CN=stranger.invalid", "subjectAltName=DNS:stranger.invalid");
  issue(dir, "client", "/CN=quorvel", "extendedKeyUsage=clientAuth");
  return {dir / "ca.pem",       dir / "server.pem", dir / "server.key", dir / "stranger.pem",
          dir / "stranger.key", dir / "client.pem", dir / "client.key"};
}

}  // namespace quorvel
