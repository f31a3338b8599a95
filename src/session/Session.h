#pragma once
// The session with the application server: the outgoing event document, the
// exchanges that send it and carry out the answers, and the session state.
//
// An exchange is one HTTP request whose body is a zlib-deflated XML document
// of client events, answered by a deflated XML document of commands that
// the client carries out one by one. Events are appended to one outgoing
// document (root "commands") and sent together when the message loop comes
// round, when the keep-alive timer fires, or when a handler asks for it.
//
// Only one request is ever in flight on the session's connection: an
// exchange that starts while another waits for its answer with the message
// pump running first reads that answer for it.

#include "base/NString.h"
#include "http/NHttpRequest.h"
#include "xml/NXmlDoc.h"

#include <cstdint>
#include <memory>

class NServerSettings;

struct SessionState {
    std::unique_ptr<NHttpRequest> connection; // opened by StartSession; each exchange makes its request from it
    std::unique_ptr<NXmlDoc> outgoing;        // the outgoing event document
    bool connected = false;          // an exchange has succeeded since start-up
    int32_t exchangeDepth = 0;       // exchanges in progress (nested ones count each)
    int64_t exchangesStarted = 0;    // exchanges started since start-up
    uint64_t lastRequestTime = 0;    // elapsed counter at the start of the latest exchange; 0 before the first
    int64_t lastCookieTime = 0;      // time value of the latest x-cookie header (ms); 0 before the first
    NHttpRequest* waitingRequest = nullptr; // the request awaited with the pump running
    bool abortCommands = false;      // stops command processing and the sending of events
    bool noPump = false;             // no message pump between the commands of an answer
    NString connectFailure;          // why StartSession could not connect, when the user must know: a refused
                                     // certificate or a VERIFY= that is not understood
};

extern SessionState session;
// The server settings; created by the entry point, deleted by the exit sequence.
extern NServerSettings* serverSettings;

// Time-outs in units of 0.1 ms.
constexpr int32_t kExchangeTimeout = 900000; // 90 seconds per exchange
constexpr int32_t kConnectTimeout = 100000;  // 10 seconds to open the connection
// The most an answer may inflate to unless MAXANSWER=<megabytes> says otherwise.
constexpr int64_t kDefaultAnswerMegabytes = 256;

// --- the outgoing document ---------------------------------------------------
// Empties the outgoing document and gives it a new root "commands"; from then
// on the session is ready.
void ResetOutgoingDocument();
// The root of the outgoing document exists.
bool SessionReady();
// The root of the outgoing document has at least one child.
bool OutgoingHasContent();

// --- exchanges ------------------------------------------------------------------
// What an exchange tells a caller that asks, beyond its result.
struct ExchangeReport {
    NString failure;       // why the request failed, when the HTTP layer could tell
    bool commands = false; // the answer was a command document (and was carried out)
    NString answer;        // an answer that was not: the inflated text (empty for an empty body)
    NString parseError;    // and why it did not parse, when it did not
    // When each step of the answer ended (SteadyNanoseconds), for measuring
    // what the user waits for; 0 for a step not reached.
    int64_t answerRead = 0, inflated = 0, parsed = 0, dispatched = 0;
};
// A monotonic clock in nanoseconds, the one ExchangeReport's times use.
int64_t SteadyNanoseconds();

// One exchange: sends body (deflated; an event document is then emptied and
// re-rooted so that later events start a new one), waits for the answer,
// inflates and parses it and dispatches its commands. False when the request
// failed (after one reconnection once the session had succeeded) or command
// processing was aborted. An answer that does not inflate is a fatal error;
// one that is not a command document is ignored. With report, this
// exchange (not the ones nested in it) fills it in.
bool Exchange(const NString& method, const NString& path, const NString& cookie, bool noAnswer, NXmlDoc* body,
              ExchangeReport* report = nullptr);
// Carries out the commands of an answer's root "commands" one by one, as an
// exchange does: a message pump runs between them (unless noPump is set),
// "NTerminate" sets quitRequested and ends them, and so does a quit request
// met meanwhile. False when command processing was aborted.
bool RunCommands(NXmlNode* root);
// Sends the outgoing document while it has content (and queues a due
// deferred "NApp.Request" first). True when nothing was to be sent; false
// when an exchange failed.
bool Flush();
// The same for another event document (the list view's questions): the
// deferred request is not looked at.
bool FlushDocument(NXmlDoc& document);

// The session's connection is open.
bool ConnectionOpen();
// Closes the connection and forgets it.
void CloseConnection();

// --- x-cookie -------------------------------------------------------------------------
// The header line "x-cookie: <digits>=<t + s>" for a cookie text and a time
// value t in milliseconds: s is the sum of the cookie's bytes taken as signed
// 8-bit values; the digits are those of t, the digit at position i (0 first)
// raised by n - i + 17 for n digits.
NString XCookieHeader(const NString& cookie, int64_t t);
// The next x-cookie time: the wall clock in milliseconds, but always above
// the previous value.
int64_t NextCookieTime();
