/*
 * Runs the HTTP exchanges of a client session and keeps the outgoing event document that feeds
 * them. Events collect under the "commands" root of session.outgoing. Flush and FlushDocument PUT
 * that document through Exchange until it stays empty. Exchange deflates the body, adds an
 * x-cookie header, sends with one retry on a fresh connection, then inflates and parses the answer
 * and hands a "commands" answer to RunCommands. While a message window is set, a request waits in
 * session.waitingRequest with the windows pumped, and any exchange started meanwhile first
 * completes that waiting request.
 */
#include "session/Session.h"

#include "session/NServerSettings.h"
#include "base/CommandLine.h"
#include "base/Dates.h"
#include "base/Error.h"
#include "base/Format.h"
#include "base/ProcessFlags.h"
#include "http/NHttpRequest.h"
#include "io/NFile.h"
#include "session/Dispatch.h"
#include "session/Events.h"
#include "session/MessageLoop.h"
#include "session/NApp.h"
#include "session/ProtocolTrace.h"
#include "xml/NXmlDoc.h"

#include <chrono>
#include <vector>

SessionState session;
NServerSettings* serverSettings = nullptr;

namespace {

void PumpEverything() { Pump(EventFilter::All); }

// Reads, for an exchange that starts now, the answer that another exchange
// is waiting for, so that the connection is free.
void CompleteWaitingRequest() {
    // An exchange started from events pumped during another's wait reads that answer first.
    // Pumping and the hook are switched off here, and the outer SendAndRead restores them once its
    // wait returns.
    NHttpRequest* waiting = session.waitingRequest;
    if (!waiting) return;
    SetPumping(false);
    SetPumpHook(nullptr);
    const bool result = waiting->ReadResponse();
    waiting->SetCompleted(result);
    session.waitingRequest = nullptr;
}

// One try: sends the request and reads its answer. While a message window is
// set, the windows stay alive meanwhile.
bool SendAndRead(NHttpRequest& request, const NString& body) {
    // With no message window, Send gets true and this code installs no pump hook for the wait.
    if (!theApp || !theApp->messageWindow) return request.Send(body, true);
    if (!request.Send(body, false)) return false;
    // Recorded so that a nested Exchange can complete this request first. That clears
    // session.waitingRequest and marks the request completed, so neither the clearing nor the
    // ReadResponse below repeats it.
    session.waitingRequest = &request;
    // Hook and pumping flag are set for this wait only and restored afterwards, so a nested wait
    // leaves the outer one's settings intact.
    const PumpHook previousHook = SetPumpHook(PumpEverything);
    const bool wasPumping = SetPumping(true);
    bool ok = request.AwaitResponse();
    SetPumping(wasPumping);
    SetPumpHook(previousHook);
    if (session.waitingRequest == &request) session.waitingRequest = nullptr;
    if (ok && !request.Completed()) ok = request.ReadResponse();
    return ok;
}

// The most an answer may inflate to, in megabytes: MAXANSWER=<megabytes>
// (a whole number; above 2047, the longest text, counts as 2047), else 256.
int64_t AnswerLimitMegabytes() {
    // Examples: "512" gives 512 and "3000" gives 2047. "0" and "12a" give the default. Five or
    // more digits give 2047 without being converted.
    const NString given = Argument("MAXANSWER=");
    if (given.IsEmpty() || !given.IsDigits()) return kDefaultAnswerMegabytes;
    if (given.Length() > 4) return 2047;
    const int64_t megabytes = ToInt64(given);
    return megabytes < 1 ? kDefaultAnswerMegabytes : megabytes > 2047 ? 2047 : megabytes;
}

std::unique_ptr<NHttpRequest> MakeRequest(const NString& method, const NString& path,
                                          const std::vector<NString>& headers) {
    // Each try builds a new request on the shared connection. With a 256-megabyte limit, the raw
    // body may be at most 257 MiB.
    auto request = std::make_unique<NHttpRequest>(*session.connection);
    request->SetRequest(method, path);
    for (const NString& header : headers) request->AddHeader(header);
    request->SetTimeout(kExchangeTimeout);
    // A deflated answer is never much longer than what it inflates to.
    request->SetBodyLimit((AnswerLimitMegabytes() + 1) * 1024 * 1024);
    return request;
}

NString ResponseHeaderText(const NHttpRequest& request) {
    NString text;
    for (const NString& line : request.ResponseHeaders()) {
        text.Append(line);
        text.Append('\r');
    }
    return text;
}

} // namespace

int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// --- the outgoing document ------------------------------------------------------------

void ResetOutgoingDocument() {
    // The document is created on first use and reused afterwards. SessionReady counts the session
    // as ready once the "commands" root exists.
    if (!session.outgoing) session.outgoing = std::make_unique<NXmlDoc>("1.0", "UTF-8");
    session.outgoing->Clear();
    session.outgoing->SetRoot("commands");
}

bool SessionReady() { return session.outgoing && session.outgoing->Root(); }

bool OutgoingHasContent() { return SessionReady() && session.outgoing->Root()->FirstChild(); }

// --- x-cookie ----------------------------------------------------------------------------

NString XCookieHeader(const NString& cookie, int64_t t) {
    // Bytes are summed as signed 8-bit values, so a byte above 127 lowers the sum.
    int64_t sum = 0;
    for (char c : cookie.View()) sum += static_cast<int8_t>(c);
    NString digits = NString::FromInt64(t);
    const int n = digits.Length();
    char* p = digits.Data();
    // Each digit character is shifted by its distance from the end plus 18: for t = 123 the
    // offsets are 20, 19 and 18. The value after "=" is t plus the sum, unshifted.
    for (int i = 0; i < n; ++i) p[i] = static_cast<char>(p[i] + n - i + 17);
    NString header("x-cookie: ");
    header.Append(digits);
    header.Append('=');
    header.Append(NString::FromInt64(t + sum));
    return header;
}

int64_t NextCookieTime() {
    // Values are strictly increasing: when two calls fall in the same tick, or the clock steps
    // back, the later call uses the last value plus one.
    int64_t t = WallClock() / 10;
    if (t <= session.lastCookieTime) t = session.lastCookieTime + 1;
    session.lastCookieTime = t;
    return t;
}

// --- the connection -----------------------------------------------------------------------

bool ConnectionOpen() { return session.connection && session.connection->IsConnected(); }

void CloseConnection() {
    if (!session.connection) return;
    session.connection->Disconnect(false, true);
    session.connection.reset();
}

// --- one exchange ----------------------------------------------------------------------------

bool Exchange(const NString& method, const NString& path, const NString& cookie, bool noAnswer, NXmlDoc* body,
              ExchangeReport* report) {
    ++session.exchangeDepth;
    ++session.exchangesStarted;
    session.lastRequestTime = ElapsedCounter();
    CompleteWaitingRequest();

    TraceEntry trace;
    const bool tracing = ProtocolTraceOn();
    if (tracing) {
        trace.started = Now();
        trace.startCounter = session.lastRequestTime;
        trace.method = method;
        trace.path = path;
    }

    NString deflated;
    if (body) {
        const NString text = body->Write();
        text.Deflate(deflated);
        if (tracing) trace.requestText = text;
        // An event document starts afresh, so that events queued from now on
        // go out with the next exchange.
        if (body->Root() && body->Root()->Name() == "commands") {
            body->Clear();
            body->SetRoot("commands");
        }
    }

    std::vector<NString> headers;
    headers.push_back("User-Agent: application-c");
    // The cookie is the client identifier passed by FlushDocument. Without one, no x-cookie header
    // is sent.
    if (!cookie.IsEmpty()) headers.push_back(XCookieHeader(cookie, NextCookieTime()));

    std::unique_ptr<NHttpRequest> request;
    bool ok = false;
    // With no connection, ok stays false and no request exists, so the report's failure is left
    // untouched.
    if (session.connection) {
        request = MakeRequest(method, path, headers);
        trace.tries = 1;
        ok = SendAndRead(*request, deflated);
        // Once the session has worked, a failed request is repeated once on a
        // fresh connection.
        if (!ok && session.connected && session.connection->Reconnect()) {
            // The retry carries every first-try header, the same x-cookie included, plus
            // x-reconnect.
            headers.push_back("x-reconnect: true");
            request = MakeRequest(method, path, headers);
            trace.tries = 2;
            ok = SendAndRead(*request, deflated);
        } else if (!ok && session.connection->CertificateRefused()) {
            // The server now presents a certificate the check refuses: the
            // user must learn why the session ends.
            FatalError(session.connection->Error());
        }
    }
    if (tracing) {
        trace.headers = headers;
        trace.requestBytes = deflated.Length();
        if (request) {
            trace.status = request->Status();
            for (const NString& line : request->ResponseHeaders()) trace.responseHeaders.push_back(line);
        }
    }
    if (!ok) {
        if (tracing) {
            trace.note = "request failed";
            if (request && !request->Error().IsEmpty()) trace.note = request->Error();
            else if (request && request->Socket() && !request->Socket()->ErrorText().IsEmpty())
                trace.note = request->Socket()->ErrorText();
            WriteTrace(trace);
        }
        if (report && request) report->failure = request->Error();
        --session.exchangeDepth;
        return false;
    }

    session.connected = true;
    if (report) report->answerRead = SteadyNanoseconds();
    const NString& answerBody = request->Body();
    // With noAnswer, or with an empty body, the result is true and nothing is inflated, parsed or
    // dispatched.
    if (noAnswer || answerBody.IsEmpty()) {
        if (tracing) WriteTrace(trace);
        --session.exchangeDepth;
        return true;
    }

    NString answer;
    const int64_t limit = AnswerLimitMegabytes();
    bool tooLong = false;
    // Both failures leave an empty result. tooLong tells which one it was, and only that case adds
    // the limit advice to the message.
    answerBody.Inflate(answer, false, limit * 1024 * 1024, &tooLong);
    if (answer.IsEmpty()) {
        NString message("Error inflating response\r");
        const NString why =
            tooLong ? Format("the answer inflates to more than %w MB (MAXANSWER=<megabytes> raises the limit)", limit)
                    : Format("the answer (%l bytes) is not a zlib stream", answerBody.Length());
        if (tooLong) message.Append(why + "\r");
        message.Append(ResponseHeaderText(*request));
        message.Append('\r');
        message.Append(LogText(answerBody));
        if (tracing) {
            trace.note = why;
            WriteTrace(trace);
        }
        FatalError(message);
    }
    if (report) report->inflated = SteadyNanoseconds();
    NXmlDoc document("1.0", "UTF-8");
    bool result = true;
    NXmlNode* root = nullptr;
    NString parseError;
    const bool parsed = document.Parse(answer, &parseError);
    if (report) report->parsed = SteadyNanoseconds();
    if (parsed) {
        root = document.Root();
        // Without an element root, the document node's first child is taken. The kind check below
        // rejects anything but a "commands" element.
        if (!root) root = document.DocumentNode()->FirstChild();
    }
    if (tracing) {
        // One element per line: readable however the server wrote it.
        trace.answerText = parsed ? document.Write() : answer;
        if (!parsed) trace.note = "the answer is not an XML document";
        WriteTrace(trace);
    }
    // The request, and with it answerBody, is released before the commands run, which may start
    // exchanges of their own.
    request.reset();
    // An answer that did not parse, or that has another root, still returns true. Only the report
    // receives its text and parse error.
    const bool commands = root && root->Kind() == NXmlNode::kElement && root->Name() == "commands";
    if (report) {
        report->commands = commands;
        if (!commands) {
            report->answer = answer;
            report->parseError = parseError;
        }
    }
    if (commands && !RunCommands(root)) result = false;
    if (report && commands) report->dispatched = SteadyNanoseconds();
    --session.exchangeDepth;
    return result;
}

bool RunCommands(NXmlNode* root) {
    // Non-element nodes are skipped. After each command the windows are pumped, fully while a
    // message window is set and otherwise for painting only, unless session.noPump is set.
    for (NXmlNode* command = root->FirstChild(); command; command = command->NextSibling()) {
        if (command->Kind() != NXmlNode::kElement) continue;
        Dispatch(command);
        // NTerminate is checked after its dispatch and returns true even if that dispatch set
        // abortCommands.
        if (ClassName(command) == "NTerminate") {
            quitRequested = true;
            break;
        }
        // An abort leaves the remaining commands undone and makes Exchange return false.
        if (session.abortCommands) return false;
        if (!session.noPump) Pump(theApp && theApp->messageWindow ? EventFilter::All : EventFilter::Paint);
        if (quitRequested) break;
    }
    return true;
}

// --- flushing --------------------------------------------------------------------------------

bool FlushDocument(NXmlDoc& document) {
    if (!ConnectionOpen() || !theApp) return true;
    bool result = true;
    // Exchange empties the document before sending, so anything left afterwards was queued while
    // the answer's commands ran. Rounds repeat until one leaves it empty or fails.
    while (result && document.Root() && document.Root()->FirstChild()) {
        NString path("/");
        path.Append(theApp->clientId);
        path.Append("/commands.xml");
        result = Exchange("PUT", path, theApp->clientId, false, &document);
    }
    return result;
}

bool Flush() {
    if (!ConnectionOpen() || !theApp) return true;
    // A deferred "NApp.Request" is queued only when nothing else waits to go and its deadline has
    // passed. Clearing the deadline sends it once.
    if (!OutgoingHasContent() && theApp->requestDeadline != 0 && ElapsedCounter() >= theApp->requestDeadline) {
        Queue("NApp.Request");
        theApp->requestDeadline = 0;
    }
    if (!session.outgoing) return true;
    return FlushDocument(*session.outgoing);
}
