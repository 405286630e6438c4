/*
 * Exercises two connection settings against real servers: which certificate authorities an HTTPS
 * request accepts, and whether a request goes through the environment's proxy. Each test clears
 * the proxy variables, starts its servers, sends with a RecordingCallback and reads the recorded
 * fields after WaitForResult. The authority file and the environment outlast a single request, so
 * each test resets what it set before it ends.
 */
#include "core/url/Url.h"

#include "tests/core/url/support/RecordingCallback.h"
#include "tests/core/url/support/TestSite.h"
#include "tests/support/TinyProxy.h"
#include "tests/support/Nginx.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace Quillmar::URL {
namespace {

using Testing::RecordingCallback;
using Testing::RequestPlan;
using Testing::TestSite;

// A self-signed certificate for 127.0.0.1 made by openssl for this test.
bool MakeCertificate(const std::filesystem::path& certificate, const std::filesystem::path& key) {
    // -nodes leaves the key without a passphrase, so the server can load it unattended. The
    // address is also given as a subject alternative name, because clients match an IP address
    // against that entry.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                                " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
                                key.string() + "' -out '" + certificate.string() + "' >/dev/null 2>&1";
    // A missing openssl makes the shell exit with a non-zero code too, so the caller's ASSERT
    // stops the test in that case as well.
    return std::system(command.c_str()) == 0;
}

TEST(HttpsTest, CertificatesAreVerified) {
    Testing::ClearProxyEnvironment();
    Testing::TemporaryFolder folder("quillmar-https");
    Testing::Nginx::Tls tls{folder / "server.pem", folder / "server.key"};
    ASSERT_TRUE(MakeCertificate(tls.certificate, tls.key));
    Testing::Nginx nginx(folder.Path(), "", &tls);
    ASSERT_TRUE(nginx.Started()) << nginx.ErrorLog();
    Testing::WriteWholeFile(nginx.Root() / "secret.txt", "over tls");

    struct Case {
        const char* what;
        std::string authorities;
        ResultCode result;
        const char* body;
    };
    // A self-signed certificate is its own issuer, so naming it as the authority file is enough
    // for the second case. In the first, SendRequest still returns true: the refusal comes later,
    // as the result.
    const Case cases[] = {
        {"unknown authority", "", ResultCode::Failure, ""},
        {"trusted", tls.certificate.string(), ResultCode::Success, "over tls"},
    };
    for (const Case& c : cases) {
        SetCertificateAuthorityFile(c.authorities);
        RecordingCallback callback;
        ASSERT_TRUE(SendRequest(nginx.Url("/secret.txt"), callback));
        EXPECT_EQ(callback.WaitForResult(), c.result) << c.what;
        EXPECT_EQ(callback.body, c.body) << c.what;
    }
    // The setting is not tied to a request, so this certificate's path must not stay behind for
    // later tests.
    SetCertificateAuthorityFile("");
}

// The proxied session takes its proxy from the environment; the direct one
// ignores it.
TEST(ProxyTest, RequestsGoThroughTheEnvironmentsProxy) {
    Testing::ClearProxyEnvironment();
    ASSERT_TRUE(TestSite::Get().Started());
    Testing::TemporaryFolder folder("quillmar-proxy");
    Testing::TinyProxy proxy(folder.Path());
    ASSERT_TRUE(proxy.Started());
    ::setenv("http_proxy", proxy.Address().c_str(), 1);

    // The variable stays set for both rounds, so the direct round shows that it is ignored, not
    // that it is absent.
    for (bool direct : {false, true}) {
        RequestPlan plan;
        plan.direct = direct;
        RecordingCallback callback(plan);
        ASSERT_TRUE(SendRequest(TestSite::Get().Url("/echo"), callback));
        EXPECT_EQ(callback.WaitForResult(), ResultCode::Success);
        // The echo page repeats the Via header it received, where tinyproxy names itself; a direct
        // request has no such header.
        const bool proxied =
            callback.body.find("via=[") != std::string::npos && callback.body.find("tinyproxy") != std::string::npos;
        EXPECT_EQ(proxied, !direct) << callback.body;
    }
    Testing::ClearProxyEnvironment();
}

}  // namespace
}  // namespace Quillmar::URL
