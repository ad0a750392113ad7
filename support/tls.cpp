/*
 * Creates a small certificate authority and three certificates by running the openssl program step
 * by step. The authority comes first, since issue() signs with its key and certificate from the
 * same directory. Each further certificate takes a key with a signing request, an extension file,
 * and a signature. Any failing step throws and leaves its output in openssl.log.
 */
#include "support/tls.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.h"

namespace quorvel {
namespace {

// The bare program name makes run_logged search PATH. `args` must not be empty, as its first entry
// names the subcommand in the error.
void openssl(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (run_logged(argv, dir / "openssl.log", std::chrono::minutes(1)) != 0) {
    throw std::runtime_error("openssl " + args.front() + " failed, see " +
                             (dir / "openssl.log").string());
  }
}

// Elliptic-curve keys: made in milliseconds, where an RSA key takes a good
// part of a second, and every TLS test makes a few.
const std::vector<std::string> new_key = {"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};

std::vector<std::string> joined(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// A key and a certificate for `subject`, signed by the CA in `dir`.
void issue(const std::filesystem::path& dir, const std::string& name, const std::string& subject,
           const std::string& extensions) {
  const std::string base = (dir / name).string();
  // The -nodes in new_key leaves the key without a passphrase, so openssl has nothing to ask for;
  // its standard input is /dev/null.
  openssl(dir, joined(joined({"req"}, new_key),
                      {"-keyout", base + ".key", "-out", base + ".csr", "-subj", subject}));
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(base + ".ext") << extensions << "\n";
  openssl(dir, {"x509", "-req", "-in", base + ".csr", "-CA", (dir / "ca.pem").string(), "-CAkey",
                (dir / "ca.key").string(), "-CAcreateserial", "-days", "2", "-out", base + ".pem",
                "-extfile", base + ".ext"});
}

}  // namespace

test_certificates make_test_certificates(const std::filesystem::path& dir) {
  openssl(dir, joined(joined({"req", "-x509"}, new_key),
                      {"-keyout", (dir / "ca.key").string(), "-out", (dir / "ca.pem").string(),
                       "-days", "2", "-subj", "/CN=quorvel test CA"}));
  // Clients that connect by address compare it with an IP entry of subjectAltName, so a DNS entry
  // would not match.
  issue(dir, "server", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1");
  issue(dir, "stranger", "/CN=stranger.invalid", "subjectAltName=DNS:stranger.invalid");
  issue(dir, "client", "/CN=quorvel", "extendedKeyUsage=clientAuth");
  // The order must follow the members of test_certificates; they all have the same type, so a swap
  // would still compile.
  return {dir / "ca.pem",       dir / "server.pem", dir / "server.key", dir / "stranger.pem",
          dir / "stranger.key", dir / "client.pem", dir / "client.key"};
}

}  // namespace quorvel
