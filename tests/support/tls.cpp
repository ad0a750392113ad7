/*
 * Runs the openssl command line tool to make a small set of short-lived certificates in a
 * directory the caller names. One helper runs a command and throws when it fails, another turns a
 * request into a certificate signed by the test CA, and the public function drives both. The CA
 * has to come first, since each later signature reads ca.pem and ca.key from the same directory.
 */
#include "tests/support/tls.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.h"

namespace quorvel {
namespace {

void openssl(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  child_setup setup;
  setup.out = {dir / "openssl.log"};
  setup.err = {dir / "openssl.log"};
  setup.directory = dir;
  child_process child(argv, setup);
  const child_end end = child.wait(std::chrono::seconds(60));
  // A child that did not exit by itself, killed at the time limit for instance, fails here as a
  // nonzero status does.
  if (!end.exited || end.status != 0) {
    throw std::runtime_error("openssl " + args.front() + " failed, see " +
                             (dir / "openssl.log").string());
  }
}

// Elliptic-curve keys: made in milliseconds, where RSA keys take a while.
const std::vector<std::string> new_key = {"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};

// A key and a certificate for `subject`, signed by the CA in `dir`.
void issue(const std::filesystem::path& dir, const std::string& name, const std::string& subject,
           const std::string& extensions) {
  const std::string base = (dir / name).string();
  std::vector<std::string> request = {"req"};
  request.insert(request.end(), new_key.begin(), new_key.end());
  request.insert(request.end(),
                 {"-keyout", base + ".key", "-out", base + ".csr", "-subj", subject});
  openssl(dir, request);
  // The temporary stream closes at the end of this statement, so the extensions are on disk before
  // openssl reads them.
  std::ofstream(base + ".ext") << extensions << "\n";
  // The extensions come from the file because x509 -req does not take them from the request by
  // default.
  openssl(dir, {"x509", "-req", "-in", base + ".csr", "-CA", (dir / "ca.pem").string(), "-CAkey",
                (dir / "ca.key").string(), "-CAcreateserial", "-days", "2", "-out", base + ".pem",
                "-extfile", base + ".ext"});
}

}  // namespace

test_certificates make_test_certificates(const std::filesystem::path& dir) {
  std::vector<std::string> ca = {"req", "-x509"};
  ca.insert(ca.end(), new_key.begin(), new_key.end());
  ca.insert(ca.end(), {"-keyout", (dir / "ca.key").string(), "-out", (dir / "ca.pem").string(),
                       "-days", "2", "-subj", "/CN=quorvel test CA"});
  openssl(dir, ca);
  issue(dir, "server", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1");
  issue(dir, "stranger", "/CN=stranger.invalid", "subjectAltName=DNS:stranger.invalid");
  issue(dir, "client", "/CN=quorvel", "extendedKeyUsage=clientAuth");
  return {dir / "ca.pem",       dir / "server.pem", dir / "server.key", dir / "stranger.pem",
          dir / "stranger.key", dir / "client.pem", dir / "client.key"};
}

}  // namespace quorvel
