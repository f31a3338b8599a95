#include "db/gateway/GatewayMain.h"

#include "base/CommandLine.h"
#include "base/Error.h"
#include "base/Format.h"
#include "db/engines/Engines.h"
#include "db/gateway/NMySqlGateway.h"

#include <cstdio>

namespace {

int Failure(const NString& reason) {
    LogError(NString("Gateway: ") + reason);
    return 1;
}

} // namespace

int RunGatewayMode() {
    RegisterDatabaseEngines();

    const NString config = Argument("MySQL=");
    const NString router = Argument("router=");
    const NString port = Argument("port=");
    const NString listen = Argument("listen=");
    (void)Argument("id="), (void)Argument("IPAddress=");

    NMySqlGateway gateway(config);
    NString error;
    if (!gateway.LoadConfiguration(&error)) return Failure(error);
    const NString dump = Argument("dump=");
    if (!dump.IsBlank() && !gateway.SetDumpFile(dump)) return Failure(Format("Cannot open the dump file %s", &dump));

    if (!listen.IsBlank()) {
        // [address:]port
        const int colon = listen.Find(':');
        const NString address = colon >= 0 ? listen.Left(colon) : NString();
        const NString portText = colon >= 0 ? listen.Mid(colon + 1) : listen;
        if (!portText.IsDigits()) return Failure(Format("listen= needs [<address>:]<port>, not %s", &listen));
        if (!gateway.Listen(address, ToInt(portText), &error)) return Failure(error);
        std::printf("listening on %s:%d\n", address.IsBlank() ? "127.0.0.1" : address.Text(),
                    static_cast<int>(gateway.ListenPort()));
        std::fflush(stdout);
        if (!gateway.Accept(-1, &error)) return Failure(error);
    } else if (router.IsBlank() || port.IsBlank()) {
        return Failure("Gateway mode needs router=<host> and port=<port>, or listen=[<address>:]<port>");
    } else if (!gateway.ConnectRouter(router, port, &error)) {
        return Failure(error);
    }
    gateway.Serve();
    return 0;
}
