// Certificate checks (VERIFY=) against real TLS servers whose certificates
// the openssl command made for the test: a test CA standing in for the
// system's trust store (SSL_CERT_FILE), a certificate it signed for
// localhost, an expired one, one for another name, and a self-signed one.
// Every mode directly and through tinyproxy, and the administrator's
// "zil-tool probe --verify".
#include "../peers/ScriptedServer.h"
#include "../peers/Tinyproxy.h"
#include "http/NHttpRequest.h"
#include "io/CertificateCheck.h"
#include "io/NFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <unistd.h>

using peers::Reply;

namespace {

// Fixture for the certificate tests. The certificates are made once for the suite, and the OpenSSL
// environment variables are set before any test runs. SSL_CERT_DIR points at a missing directory
// so that ca.pem is the only source of trusted roots.
class VerifyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs_ = peers::MakeTempDir("zil-verify-certs");
        made_ = peers::MakeCertificates(certs_);
        // The trust store of "system" holds the test CA and nothing else.
        setenv("SSL_CERT_FILE", (certs_ + "/ca.pem").c_str(), 1);
        setenv("SSL_CERT_DIR", (certs_ + "/no-such-dir").c_str(), 1);
    }
    static void TearDownTestSuite() {
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
        peers::Run({"rm", "-rf", certs_});
    }
    // Fails every test clearly at the start if openssl could not make the certificates, rather
    // than at some later connect.
    void SetUp() override {
        ASSERT_TRUE(made_) << "openssl could not make the test certificates";
        dir_ = peers::MakeTempDir("zil-verify");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { peers::Run({"rm", "-rf", dir_}); }

    // openssl's own SHA-256 fingerprint of a test certificate, "AB:CD:...".
    static std::string Fingerprint(const std::string& name) { return peers::ReadFile(certs_ + "/" + name + ".sha256"); }
    // A TLS server with the named certificate, answering "ok" to every request.
    bool StartServer(peers::ScriptedServer& server, const std::string& name) {
        return server.Start(dir_, {Reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")},
                            {"--tls", certs_ + "/" + name + ".pem", certs_ + "/" + name + ".key"}, true);
    }
    static std::string Url(const peers::ScriptedServer& server) {
        return "https://localhost:" + std::to_string(server.Port()) + "/x";
    }
    // A parse failure is reported through EXPECT, but the check is still returned. knownFile is
    // set after Parse.
    static CertificateCheck Check(const std::string& verify, const std::string& knownFile) {
        CertificateCheck check;
        NString error;
        EXPECT_TRUE(check.Parse(verify.c_str(), error)) << error.Text();
        check.knownFile = knownFile.c_str();
        return check;
    }

    std::string dir_;
    static std::string certs_;
    static bool made_;
};
std::string VerifyTest::certs_;
bool VerifyTest::made_ = false;

TEST(VerifySetting, TextsGiveModesOrSayWhatIsAccepted) {
    const std::string hex = "f003b5b4563bc007b787fb9cc1312f41fb11dfc5643e0ebca38befb782830046";
    const std::string pinned = "F0:03:B5:B4:56:3B:C0:07:B7:87:FB:9C:C1:31:2F:41:FB:11:DF:C5:64:3E:0E:BC:A3:8B:EF:B7:82:83:00:46";
    struct Case {
        std::string text;
        bool ok;
        CertificateMode mode;
        std::string written; // Text() afterwards
    } cases[] = {
        {"", true, CertificateMode::None, "none"},
        {"None", true, CertificateMode::None, "none"},
        {"SYSTEM", true, CertificateMode::System, "system"},
        {" tofu ", true, CertificateMode::Tofu, "tofu"},
        {"pin:" + hex, true, CertificateMode::Pin, "pin:" + pinned},
        {"PIN:" + pinned, true, CertificateMode::Pin, "pin:" + pinned},
        {"pin:" + hex.substr(2), false, CertificateMode::None, "none"}, // 31 bytes
        {"pin:" + hex + "00", false, CertificateMode::None, "none"},
        {"pin:" + hex.substr(1) + "g", false, CertificateMode::None, "none"},
        {"pin:", false, CertificateMode::None, "none"},
        {"strict", false, CertificateMode::None, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CertificateCheck check;
        NString error;
        EXPECT_EQ(check.Parse(c.text.c_str(), error), c.ok);
        EXPECT_EQ(check.mode, c.mode);
        EXPECT_EQ(std::string(check.Text().Text()), c.written);
        if (!c.ok) {
            // Every refusal names the accepted forms.
            EXPECT_NE(std::string(error.Text()).find("use none, system, pin:"), std::string::npos) << error.Text();
        }
    }
}

TEST_F(VerifyTest, EachModeAcceptsAndRefusesWhatItShouldDirectlyAndThroughTheProxy) {
    std::map<std::string, peers::ScriptedServer> servers;
    // Four TLS servers start, one per test certificate, each on its own port, which makes the
    // "localhost:port" keys distinct.
    for (const char* name : {"good", "stale", "other", "self"}) ASSERT_TRUE(StartServer(servers[name], name)) << name;
    peers::Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.Start(dir_)) << "tinyproxy did not start";
    const std::string pinSelf = "pin:" + Fingerprint("self");
    using T = CertificateTrust;
    struct Case {
        std::string verify;
        const char* cert;
        T trust;             // when accepted
        const char* refusal; // what the message says when refused
    } cases[] = {
        {"none", "good", T::NotChecked, nullptr},
        {"none", "stale", T::NotChecked, nullptr},
        {"none", "other", T::NotChecked, nullptr},
        {"none", "self", T::NotChecked, nullptr},
        {"system", "good", T::System, nullptr},
        {"system", "stale", T::NotChecked, "(VERIFY=system): expired\r"},
        {"system", "other", T::NotChecked, "(VERIFY=system): wrong name (not made out to localhost)\r"},
        {"system", "self", T::NotChecked, "(VERIFY=system): unknown issuer (self-signed)\r"},
        {pinSelf, "self", T::Pinned, nullptr},
        {pinSelf, "good", T::NotChecked, "(VERIFY=pin): not the pinned certificate\r"},
        // The known-servers file starts with stale's server under good's fingerprint.
        {"tofu", "good", T::FirstUse, nullptr},
        {"tofu", "good", T::Remembered, nullptr},
        {"tofu", "stale", T::NotChecked, "(VERIFY=tofu): changed (not the certificate remembered for this server)\r"},
    };
    const std::string staleKey = "localhost:" + std::to_string(servers["stale"].Port());
    const std::string goodKey = "localhost:" + std::to_string(servers["good"].Port());
    for (const bool proxied : {false, true}) {
        // Each pass seeds its own known-servers file, so the proxied pass again starts with a
        // first use for good.
        const std::string known = dir_ + (proxied ? "/proxied/known_servers" : "/direct/known_servers");
        ASSERT_EQ(peers::Run({"mkdir", "-p", known.substr(0, known.rfind('/'))}), 0);
        const std::string seeded = staleKey + " " + Fingerprint("good") + "\n";
        ASSERT_TRUE(peers::WriteFile(known, seeded));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(proxied ? "through tinyproxy, " : "direct, ") + c.verify + ", " + c.cert);
            NHttpRequest request;
            request.SetCertificateCheck(Check(c.verify, known));
            const NString url = Url(servers[c.cert]).c_str();
            const bool ok = proxied ? request.ConnectViaProxy(url, tinyproxy.Address().c_str(), 50000)
                                    : request.Connect(url, 50000);
            const std::string error = request.Error().Text();
            if (c.refusal) {
                EXPECT_FALSE(ok);
                EXPECT_TRUE(request.CertificateRefused());
                EXPECT_FALSE(request.IsConnected());
                // A refusal message starts with a fixed sentence, then gives the mode's reason,
                // the server's host and port, the subject and the SHA-256 fingerprint. For tofu,
                // it also gives the remembered fingerprint and which line to delete from which
                // file.
                EXPECT_EQ(error.rfind("The server's certificate was refused ", 0), 0u) << error;
                EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
                EXPECT_NE(error.find("\rServer: localhost:" + std::to_string(servers[c.cert].Port()) + "\r"),
                          std::string::npos)
                    << error;
                EXPECT_NE(error.find("\rSubject: "), std::string::npos) << error;
                EXPECT_NE(error.find(", CN="), std::string::npos) << error;
                EXPECT_NE(error.find("\rSHA-256 fingerprint: " + Fingerprint(c.cert)), std::string::npos) << error;
                if (c.verify == "tofu") {
                    EXPECT_NE(error.find("\rRemembered fingerprint: " + Fingerprint("good")), std::string::npos) << error;
                    EXPECT_NE(error.find("deleting the line for " + staleKey + " from " + known), std::string::npos)
                        << error;
                }
                continue;
            }
            ASSERT_TRUE(ok) << error;
            EXPECT_FALSE(request.CertificateRefused());
            // An accepted connection reports how it was trusted, and its fingerprint must equal
            // openssl's exactly.
            EXPECT_EQ(request.Socket()->Trust(), c.trust);
            EXPECT_EQ(std::string(request.Socket()->Fingerprint().Text()), Fingerprint(c.cert));
            ASSERT_TRUE(request.Send("", true)) << request.Error().Text();
            EXPECT_EQ(std::string(request.Body().Text()), "ok");
        }
        // The first use was remembered once; the refused change left the file alone.
        EXPECT_EQ(peers::ReadFile(known), seeded + goodKey + " " + Fingerprint("good") + "\n");
    }
}

// The session's exchanges are requests made from its connection: their
// reconnections check the certificate as the first connection did.
TEST_F(VerifyTest, ARequestMadeFromTheConnectionChecksWhenItReconnects) {
    peers::ScriptedServer server;
    ASSERT_TRUE(StartServer(server, "good"));
    const std::string known = dir_ + "/known_servers";
    NHttpRequest connection;
    connection.SetCertificateCheck(Check("tofu", known));
    ASSERT_TRUE(connection.Connect(Url(server).c_str(), 50000)) << connection.Error().Text();
    EXPECT_EQ(connection.Socket()->Trust(), CertificateTrust::FirstUse);

    // The copy carries the connection's certificate check and known-servers file. Its Reconnect
    // finds the fingerprint recorded by the first use.
    NHttpRequest made(connection);
    ASSERT_TRUE(made.Reconnect()) << made.Error().Text();
    EXPECT_EQ(made.Socket()->Trust(), CertificateTrust::Remembered);

    // The server now offers another certificate, as far as the file knows.
    const std::string key = "localhost:" + std::to_string(server.Port());
    // Rewriting the file makes the next Reconnect refuse. The remembered fingerprint in the error
    // is self's, showing that the file is read again on each connect.
    ASSERT_TRUE(peers::WriteFile(known, key + " " + Fingerprint("self") + "\n"));
    EXPECT_FALSE(made.Reconnect());
    EXPECT_TRUE(made.CertificateRefused());
    EXPECT_NE(std::string(made.Error().Text()).find("\rRemembered fingerprint: " + Fingerprint("self")),
              std::string::npos)
        << made.Error().Text();
}

// What an administrator runs: the tool's exit code and the lines it prints.
TEST_F(VerifyTest, ProbeToolChecksAsTheClientDoes) {
    const std::string tool = std::string(ZIL_BINARY_DIR) + "/zil-tool";
    if (access(tool.c_str(), X_OK) != 0) SKIP_WITHOUT_PEER("zil-tool (not built)");
    std::map<std::string, peers::ScriptedServer> servers;
    for (const char* name : {"good", "other"}) ASSERT_TRUE(StartServer(servers[name], name)) << name;
    peers::Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.Start(dir_)) << "tinyproxy did not start";
    struct Case {
        std::string verify;
        const char* cert;
        bool proxied;
        int exitCode;
        std::string expected; // consecutive output lines
    } cases[] = {
        {"system", "good", true, 0, "  SHA-256:      " + Fingerprint("good") + "\n  Checked:      Verified by the system\n"},
        {"system", "other", false, 1,
         "Failed: The server's certificate was refused (VERIFY=system): wrong name (not made out to localhost)\n"
         "        Server: localhost:" + std::to_string(servers["other"].Port()) + "\n"
         "        Subject: O=Zil Other, CN=other.test\n"
         "        SHA-256 fingerprint: " + Fingerprint("other") + "\n"},
        {"pin:" + Fingerprint("other"), "other", true, 0, "  Checked:      Pinned\n"},
        {"tofu", "good", false, 0, "  Checked:      First use (remembered now)\n"},
        {"tofu", "good", true, 0, "  Checked:      First use (same as remembered)\n"},
        {"sometimes", "good", false, 2, "VERIFY=sometimes is not understood"},
    };
    // The tool keeps its known-servers file under XDG_CONFIG_HOME, so pointing that at dir_ puts
    // the file in ZIL/known_servers there.
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verify + ", " + c.cert);
        std::string command = "'" + tool + "' probe " + Url(servers[c.cert]) + " --verify " + c.verify;
        if (c.proxied) command += " --proxy " + tinyproxy.Address();
        // Runs through sh so that stdout and stderr both go to dir_/out; the tool path is quoted.
        const int code = peers::Run({"sh", "-c", command + " > '" + dir_ + "/out' 2>&1"});
        const std::string output = peers::ReadFile(dir_ + "/out");
        EXPECT_EQ(code, c.exitCode) << output;
        EXPECT_NE(output.find(c.expected), std::string::npos) << output;
    }
    unsetenv("XDG_CONFIG_HOME");
    // The file holds exactly one line, written by the first tofu probe of good.
    EXPECT_EQ(peers::ReadFile(dir_ + "/ZIL/known_servers"),
              "localhost:" + std::to_string(servers["good"].Port()) + " " + Fingerprint("good") + "\n");
}

} // namespace
