/*
 * Builds the client's server settings from command-line arguments and lets a built-in profile
 * replace them afterwards. CompleteServerUrl gives each URL a scheme and a trailing "/".
 * ApplyProfile reads useSsl and code as the constructor left them, so it must run after the
 * constructor.
 */
#include "session/NServerSettings.h"

#include "base/CommandLine.h"

NString CompleteServerUrl(NString url, bool useSsl) {
    if (url.IsEmpty()) return url;
    if (!url.StartsWith("http:") && !url.StartsWith("https:")) {
        NString full(useSsl ? "https://" : "http://");
        full.Append(url);
        url = full;
    }
    if (!url.EndsWith("/")) url.Append('/');
    return url;
}

NServerSettings::NServerSettings() {
    useSsl = !Argument("SSL=").StartsWith("N");
    server = Argument("-s");
    if (!server.IsEmpty()) {
        fromCommandLine = true;
        server = CompleteServerUrl(server, useSsl);
    }
    failsafe = CompleteServerUrl(Argument("-f"), false);
    if (!failsafe.IsEmpty() && failsafe == server) failsafe.Clear();
    proxy = Argument("-p");
    if (proxy.StartsWith(".")) proxy.DeleteLeft(1);
    appName = Argument("-a");
    code = Argument("-c");
    utf8Texts = Argument("ENCODING=") == "UTF-8";
    verify = Argument("VERIFY=");
}

void NServerSettings::ApplyProfile(const NString& profileServer, const NString& profileFailsafe,
                                   const NString& profileAppName, const NString& codeWord) {
    // Set before the test so that a kept command-line server leaves fromCommandLine true; an
    // overridden one clears it below.
    fromCommandLine = true;
    // Example: "-s host -c abc" keeps its server against a profile with codeWord "abc" or an empty
    // codeWord, but gives way to one with codeWord "xyz"; without "-s" the profile always applies.
    if (!server.IsEmpty() && (codeWord.IsEmpty() || code == codeWord)) return;
    fromCommandLine = false;
    server = CompleteServerUrl(profileServer, useSsl);
    failsafe = CompleteServerUrl(profileFailsafe, useSsl);
    if (failsafe == server) failsafe.Clear();
    appName = profileAppName;
}
