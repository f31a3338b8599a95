/*
 * These tests check how the process command line picks the run mode and fills NServerSettings, and
 * how ApplyProfile later overrides those values. Every case calls SetCommandLine first, because
 * ChooseRunMode and the NServerSettings constructor read the command line that is current when
 * they run. Profiles come from ProfileFor and are applied with the shared app-name and code-word
 * constants, so the expected server texts follow from both the arguments and the profile table.
 */
#include "session/NServerSettings.h"
#include "app/RunMode.h"
#include "app/ServerProfiles.h"
#include "base/CommandLine.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {


// Gateway mode needs a MySQL= argument with a non-empty value, and the key matches in any letter
// case. An empty value, or one that is only blanks inside quotes, falls back to Client, as do
// ordinary client switches and no arguments at all.
TEST(RunMode, MySqlArgumentChoosesGateway) {
    struct Case {
        const char* args;
        RunMode mode;
    } cases[] = {
        {"MySQL=gw.xml router=127.0.0.1 port=4000", RunMode::Gateway},
        {"mysql=gw.xml", RunMode::Gateway},
        {"MYSQL=x", RunMode::Gateway},
        {"MySQL=", RunMode::Client},
        {"\"MySQL=   \"", RunMode::Client},
        {"-shttp://h/ -czil", RunMode::Client},
        {"", RunMode::Client},
    };
    for (const Case& c : cases) {
        SetCommandLine("/opt/zil/zilclient", c.args);
        EXPECT_EQ(ChooseRunMode(), c.mode) << c.args;
    }
}

// A bare -s host gets https and a trailing slash, and SSL=N switches it to http. An explicit
// scheme is kept even when SSL=no clears useSsl. In these cases -f builds an http failsafe, and a
// leading dot on -p is stripped.
TEST(ServerSettings, FromCommandLine) {
    struct Case {
        const char* args;
        const char* server;
        const char* failsafe;
        const char* proxy;
        bool useSsl;
    } cases[] = {
        {"-sapp.example:81", "https://app.example:81/", "", "", true},
        {"SSL=N -sapp.example:81", "http://app.example:81/", "", "", false},
        {"SSL=no -shttps://a/x", "https://a/x/", "", "", false},
        {"-shttps://a/ -fa", "https://a/", "http://a/", "", true},
        {"SSL=N -sa -fa", "http://a/", "", "", false}, // failsafe equal to server is dropped
        {"-p.proxy:3128", "", "", "proxy:3128", true},
        {"-pproxy:3128", "", "", "proxy:3128", true},
    };
    for (const Case& c : cases) {
        SetCommandLine("/opt/zil/zilclient", c.args);
        NServerSettings s;
        EXPECT_EQ(S(s.server), c.server) << c.args;
        EXPECT_EQ(S(s.failsafe), c.failsafe) << c.args;
        EXPECT_EQ(S(s.proxy), c.proxy) << c.args;
        EXPECT_EQ(s.useSsl, c.useSsl) << c.args;
        // fromCommandLine is expected exactly when -s produced a server, so the proxy-only cases
        // leave it false.
        EXPECT_EQ(s.fromCommandLine, !s.server.IsEmpty()) << c.args;
    }
}

// A command-line server survives ApplyProfile only in the -cZIL case. With no -c or with -cother,
// the profile's server and failsafe replace it and appName is set.
TEST(ServerSettings, ProfileReplacesServerWithoutCodeWord) {
    struct Case {
        const char* args;
        const char* connectTo;
        bool kept;
        const char* server;
        const char* failsafe;
    } cases[] = {
        {"-smy.host", "", false, "http://app.vandorel.example:443/", ""},
        {"-smy.host -cZIL", "", true, "https://my.host/", ""},
        {"-smy.host -cother", "test", false, "http://test.vandorel.example:443/", ""},
        {"", "tavrosk", false, "http://dev.vandorel.example:1012/", "http://127.0.0.1:8080/"},
    };
    for (const Case& c : cases) {
        SetCommandLine("/opt/zil/zilclient", c.args);
        NServerSettings s;
        // With useSsl false, the profile addresses come out as http. The kept -cZIL server still
        // shows https, because its scheme was fixed when the command line was read.
        s.useSsl = false; // as after the TLS switch with a marker file
        const ServerProfile& p = ProfileFor(c.connectTo);
        s.ApplyProfile(p.server, p.failsafe, kProfileAppName, kProfileCodeWord);
        EXPECT_EQ(s.fromCommandLine, c.kept) << c.args;
        EXPECT_EQ(S(s.server), c.server) << c.args;
        EXPECT_EQ(S(s.failsafe), c.failsafe) << c.args;
        if (!c.kept) {
            EXPECT_EQ(S(s.appName), "vandorel") << c.args;
        }
    }
}

// Profile names match in any letter case, and an empty or unknown name gets the production
// profile.
TEST(ServerSettings, Profiles) {
    EXPECT_STREQ(ProfileFor("TAVROSK").name, "development");
    EXPECT_STREQ(ProfileFor("Test").name, "test");
    EXPECT_STREQ(ProfileFor("").name, "production");
    EXPECT_STREQ(ProfileFor("anything").name, "production");

    SetCommandLine("/opt/zil/zilclient", "");
    NServerSettings dev;
    const ServerProfile& d = ProfileFor("tavrosk");
    dev.ApplyProfile(d.server, d.failsafe, kProfileAppName, kProfileCodeWord);
    EXPECT_TRUE(dev.server.EndsWith(":1012/"));
    // An empty command line leaves useSsl at its default, true, so the development failsafe is
    // expected to use https.
    EXPECT_EQ(S(dev.failsafe), "https://127.0.0.1:8080/");

    // The production profile's failsafe comes out equal to its server, so ApplyProfile drops it
    // and leaves it empty.
    NServerSettings prod; // failsafe equal to the server is dropped
    const ServerProfile& p = ProfileFor("");
    prod.ApplyProfile(p.server, p.failsafe, kProfileAppName, kProfileCodeWord);
    EXPECT_TRUE(prod.server.EndsWith(":443/"));
    EXPECT_EQ(prod.failsafe.Length(), 0);
}

} // namespace
