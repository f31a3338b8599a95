#include "http/NHttpRequest.h"

#include "io/NFile.h"
#include "io/NSSL.h"

#include <algorithm>
#include <string_view>

namespace {

// Reads with a time-out of 0 (none given to the connect) wait this long.
constexpr int32_t kDefaultReadTimeout = 300000;
// Bodies are read in blocks; the time-out applies to each block, so a long
// transfer that keeps moving never times out.
constexpr int32_t kBodyBlock = 1 << 20;
// The longest head line accepted.
constexpr int32_t kMaxLine = 65536;
constexpr int32_t kMaxHeadLines = 1000;

// What went wrong with a response, kept as the request's error text.
constexpr const char* kClosedBeforeAnswer = "The server closed the connection without answering";
constexpr const char* kClosedInAnswer = "The server closed the connection in the middle of its answer";
constexpr const char* kNoAnswerInTime = "The server did not answer in time";
constexpr const char* kStalledInAnswer = "The server stopped in the middle of its answer";
constexpr const char* kAnswerTooLarge = "The server's answer is too large";
constexpr const char* kNotHttp = "The server's answer is not valid HTTP: ";

// The leading decimal digits of text as a number; -1 when there are none or
// the number is too large.
int64_t LeadingNumber(const NString& text) {
    int64_t value = 0;
    int digits = 0;
    for (char c : text.View()) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (++digits > 12) return -1;
    }
    return digits ? value : -1;
}

// A chunk-size line: hexadecimal digits, optionally followed by ";" and
// extensions. -1 when it is anything else or too large.
int64_t ChunkSize(const NString& line) {
    int64_t value = 0;
    int digits = 0;
    const std::string_view text = line.View();
    size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        value = value * 16 + d;
        if (++digits > 8) return -1;
    }
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] != ';') return -1;
    return digits ? value : -1;
}

} // namespace

NHttpRequest::NHttpRequest() : method_("GET") {}

NHttpRequest::NHttpRequest(const NHttpRequest& other)
    : NObject(),
      url_(other.url_),
      host_(other.host_),
      address_(other.address_),
      path_(other.path_),
      method_(other.method_),
      methodSet_(other.methodSet_),
      proxy_(other.proxy_), // so that its Reconnect tunnels again
      secure_(other.secure_),
      connected_(other.IsConnected()),
      socket_(other.socket_),
      borrowed_(other.socket_ != nullptr),
      timeout_(other.timeout_),
      bodyLimit_(other.bodyLimit_),
      check_(other.check_) {}

NHttpRequest::~NHttpRequest() {
    if (socket_ && !borrowed_) socket_->Close(false);
}

bool NHttpRequest::IsConnected() const { return connected_ && socket_ && socket_->IsOpen(); }

// --- connecting ------------------------------------------------------------------

void NHttpRequest::ParseUrl(const NString& url, const NString& proxy) {
    NString rest(url);
    secure_ = false;
    if (rest.StartsWith("https://")) {
        secure_ = true;
        rest.DeleteLeft(8);
    } else if (rest.StartsWith("http://")) {
        rest.DeleteLeft(7);
    }
    const int slash = rest.Find('/');
    const NString host = slash < 0 ? rest : rest.Left(slash);
    path_ = slash < 0 ? NString("/") : rest.Mid(slash);
    const int colon = host.Find(':');
    if (proxy.IsEmpty()) {
        address_ = colon < 0 ? host + (secure_ ? ":443" : ":80") : host;
        host_ = colon < 0 ? host : host.Left(colon);
    } else {
        // A proxy given without a port is reached on 8080.
        address_ = proxy.Find(':') < 0 ? proxy + ":8080" : proxy;
        host_ = host;
    }
}

bool NHttpRequest::Open(const NString& url, const NString& proxy, int32_t connectTimeout) {
    url_ = url;
    proxy_ = proxy;
    ParseUrl(url, proxy);
    timeout_ = connectTimeout;
    if (IsConnected()) return true;
    error_.Clear();
    if (socket_ && !borrowed_) socket_->Close(false);
    socket_ = std::make_shared<NFile>(address_, kSocketFlags);
    borrowed_ = false;
    return OpenChannel();
}

bool NHttpRequest::Connect(const NString& url, int32_t connectTimeout) { return Open(url, NString(), connectTimeout); }

bool NHttpRequest::ConnectViaProxy(const NString& url, const NString& proxy, int32_t connectTimeout) {
    return Open(url, proxy, connectTimeout);
}

bool NHttpRequest::Reconnect() {
    error_.Clear();
    if (!socket_) {
        if (address_.IsEmpty()) {
            error_ = "Failed to connect to host";
            return false;
        }
        socket_ = std::make_shared<NFile>(address_, kSocketFlags);
        borrowed_ = false;
    }
    if (socket_->IsOpen()) socket_->Close(false);
    return OpenChannel();
}

bool NHttpRequest::OpenChannel() {
    connected_ = false;
    if (!socket_->Open(0, false, timeout_)) {
        error_ = proxy_.IsEmpty() ? "Failed to connect to host" : "Failed to connect to proxy";
        return false;
    }
    if (!proxy_.IsEmpty() && !Tunnel()) return false;
    if (secure_ && !StartTls()) return false;
    connected_ = true;
    return true;
}

bool NHttpRequest::Tunnel() {
    // The tunnel always names a port: the URL's, else the scheme's default.
    NString target(host_);
    if (target.Find(':') < 0) target.Append(secure_ ? ":443" : ":80");
    NString head("CONNECT ");
    head.Append(target);
    head.Append(" HTTP/1.1\r\nUser-agent: Mozilla/4.0\r\n\r\n");
    socket_->Write(head);
    bool ok = socket_->Flush();
    const int32_t timeout = timeout_ > 0 ? timeout_ : kDefaultReadTimeout;
    int64_t status = -1;
    NString statusLine, line;
    for (int lines = 0; ok; ++lines) {
        if (lines > kMaxHeadLines || !socket_->ReadLine(line, '\n', timeout, kMaxLine)) {
            ok = false;
            break;
        }
        if (line.IsEmpty()) break;
        if (status < 0 && line.FindText("HTTP") >= 0) {
            statusLine = line;
            const int space = line.Find(' ');
            status = space < 0 ? 0 : LeadingNumber(line.Mid(space + 1));
        }
    }
    if (ok && (status == 200 || status == 201)) return true;
    socket_->Close(false);
    error_ = "Failed to connect to proxy";
    if (!statusLine.IsEmpty()) {
        error_.Append("\rProxy answered: ");
        error_.Append(statusLine);
    }
    return false;
}

NString NHttpRequest::ServerKey() const {
    NString key = proxy_.IsEmpty() ? address_ : host_;
    if (key.Find(':') < 0) key.Append(secure_ ? ":443" : ":80");
    return key;
}

bool NHttpRequest::StartTls() {
    NSSL* channel = new NSSL();
    const int colon = host_.Find(':');
    channel->SetServerName(colon < 0 ? host_ : host_.Left(colon));
    channel->SetCheck(check_, ServerKey());
    certificateRefused_ = false;
    if (socket_->StartTLS(channel, timeout_ > 0 ? timeout_ : 0)) return true;
    certificateRefused_ = socket_->CertificateRefused();
    error_ = socket_->ErrorText();
    socket_->Close(false);
    return false;
}

void NHttpRequest::Disconnect(bool report, bool force) {
    if (!socket_) return;
    if (IsConnected()) socket_->FlushNSSL();
    if (borrowed_ && !force) return;
    socket_->Close(report);
    socket_.reset();
    borrowed_ = false;
    connected_ = false;
}

// --- the request ---------------------------------------------------------------------

void NHttpRequest::SetRequest(const NString& method, const NString& path) {
    method_ = method;
    methodSet_ = true;
    path_ = path;
    extraHeaders_.Clear();
}

void NHttpRequest::AddHeader(const NString& line) { extraHeaders_.Add(line); }

bool NHttpRequest::WriteHead(int32_t bodyLength) {
    if (!IsConnected()) return false;
    socket_->SetScramble(false);
    NString path(path_);
    path.Replace(" ", "%20");
    NString head(method_);
    head.Append(' ');
    head.Append(path);
    head.Append(" HTTP/1.1\r\n");
    if (!host_.IsEmpty()) {
        head.Append("Host: ");
        head.Append(host_);
        head.Append("\r\n");
    }
    for (const NString& line : extraHeaders_) {
        head.Append(line);
        head.Append("\r\n");
    }
    if (cookieNames_.Count() > 0) {
        head.Append("Cookie: ");
        for (int32_t i = 0; i < cookieNames_.Count(); ++i) {
            if (i) head.Append("; ");
            head.Append(cookieNames_.At(i));
            head.Append('=');
            head.Append(cookieValues_.At(i));
        }
        head.Append("\r\n");
    }
    if (!proxy_.IsEmpty()) head.Append("Cache-Control: no-cache\r\nPragma: no-cache\r\n");
    if (bodyLength > 0) {
        head.Append("Content-Length: ");
        head.AppendNumber(bodyLength);
        head.Append("\r\n");
    }
    head.Append("Connection: Keep-Alive\r\n\r\n");
    socket_->Write(head);
    return !socket_->WriteFailed();
}

bool NHttpRequest::Send(const NString& body, bool waitForResponse) {
    if (!body.IsEmpty() && !methodSet_) method_ = "POST";
    if (!WriteHead(body.Length())) return false;
    if (!body.IsEmpty()) socket_->Write(body);
    // One flush for head and body: a small request leaves in one segment.
    if (!socket_->Flush()) return false;
    return waitForResponse ? ReadResponse() : true;
}

// --- the response ---------------------------------------------------------------------

void NHttpRequest::KeepCookie(const NString& line) {
    NString rest = line.Mid(12); // after "Set-Cookie: "
    const int equals = rest.Find('=');
    if (equals <= 0) return;
    NString name = rest.Left(equals);
    name.TrimLeftWhite();
    name.TrimRightWhite();
    if (name.IsEmpty()) return;
    NString value = rest.Mid(equals + 1);
    const int semicolon = value.Find(';');
    if (semicolon >= 0) value = value.Left(semicolon);
    for (int32_t i = 0; i < cookieNames_.Count(); ++i) {
        if (cookieNames_.At(i) == name) {
            cookieValues_.At(i) = value;
            return;
        }
    }
    cookieNames_.Add(name);
    cookieValues_.Add(value);
}

bool NHttpRequest::ReadHead(bool& closeAfter, bool& chunked, int64_t& contentLength) {
    const int32_t timeout = timeout_ > 0 ? timeout_ : kDefaultReadTimeout;
    NString line;
    for (int lines = 0;; ++lines) {
        if (lines > kMaxHeadLines) return NotHttp("head too long");
        if (!socket_->ReadLine(line, '\n', timeout, kMaxLine)) return ReadFailed(lines > 0);
        if (line.IsEmpty()) return true;
        if (line.Length() >= kMaxLine) return NotHttp("head too long");
        if (line == "[NENCODE]") {
            socket_->SetScramble(true);
            continue;
        }
        responseHeaders_.Add(line);
        if (status_ < 0 && line.Length() >= 5 && line.StartsWith("HTTP")) {
            const int space = line.Find(' ');
            const int64_t status = space < 0 ? -1 : LeadingNumber(line.Mid(space + 1));
            status_ = status >= 0 && status < 1000 ? static_cast<int32_t>(status) : 0;
        } else if (line == "Connection: Close") {
            closeAfter = true;
        } else if (line == "Transfer-Encoding: chunked") {
            chunked = true;
        } else if (line.StartsWith("Content-Length: ")) {
            contentLength = LeadingNumber(line.Mid(16));
            if (contentLength < 0) return NotHttp("bad Content-Length");
        } else if (line.StartsWith("Set-Cookie: ")) {
            KeepCookie(line);
        }
    }
}

bool NHttpRequest::ReadFailed(bool answerStarted) {
    // Reads of the response report an ended connection as a shut-down peer;
    // anything else that falls short ran out of time.
    if (socket_->PeerShutDown()) error_ = answerStarted ? kClosedInAnswer : kClosedBeforeAnswer;
    else error_ = answerStarted ? kStalledInAnswer : kNoAnswerInTime;
    return false;
}

bool NHttpRequest::NotHttp(const char* what) {
    error_ = kNotHttp;
    error_.Append(what);
    return false;
}

bool NHttpRequest::ReadBody(bool closeAfter, bool chunked, int64_t contentLength) {
    const int32_t timeout = timeout_ > 0 ? timeout_ : kDefaultReadTimeout;
    // Appends exactly count bytes to the body: room for all of them at once
    // (within the limit; pages only take memory as they are filled), filled
    // block by block.
    auto readExactly = [&](int64_t count) {
        if (body_.Length() + count > bodyLimit_) {
            error_ = kAnswerTooLarge;
            return false;
        }
        const int before = body_.Length();
        char* into = body_.AllocateUnfilled(static_cast<int>(count));
        for (int64_t done = 0; done < count;) {
            const int32_t block = static_cast<int32_t>(std::min<int64_t>(count - done, kBodyBlock));
            if (socket_->Read(into + done, block, NFile::kReadShutdownQuiet, timeout) != block) {
                body_.SetLength(before);
                return ReadFailed(true);
            }
            done += block;
        }
        return true;
    };

    if (chunked) {
        NString line;
        for (;;) {
            if (!socket_->ReadLine(line, '\n', timeout, kMaxLine)) return ReadFailed(true);
            line.TrimLeftWhite();
            line.TrimRightWhite();
            const int64_t size = ChunkSize(line);
            if (size < 0) return NotHttp("bad chunk size");
            if (size == 0) {
                // The last chunk, then trailer lines up to the empty line.
                for (int lines = 0;; ++lines) {
                    if (lines > kMaxHeadLines) return NotHttp("trailer too long");
                    if (!socket_->ReadLine(line, '\n', timeout, kMaxLine)) return ReadFailed(true);
                    if (line.IsEmpty()) return true;
                }
            }
            if (!readExactly(size)) return false;
            if (!socket_->ReadLine(line, '\n', timeout, kMaxLine)) return ReadFailed(true);
            if (!line.IsEmpty()) return NotHttp("bad chunk end");
        }
    }
    if (contentLength > 0) return readExactly(contentLength);
    if (closeAfter) {
        // Until the peer closes, at most one second between bytes.
        const int32_t pause = timeout < 0 || timeout > 10000 ? 10000 : timeout;
        char block[16384];
        for (;;) {
            const int32_t got = socket_->Read(block, sizeof block, NFile::kReadQuiet, pause);
            if (got <= 0) break;
            if (body_.Length() + got > bodyLimit_) {
                error_ = kAnswerTooLarge;
                return false;
            }
            body_.Append(block, got);
        }
    }
    return true;
}

bool NHttpRequest::ReadResponse() {
    error_.Clear();
    for (;;) {
        status_ = -1;
        responseHeaders_.Clear();
        body_.Clear();
        if (!socket_ || !socket_->IsOpen()) return false;
        socket_->SetScramble(false);
        bool closeAfter = false, chunked = false;
        int64_t contentLength = -1;
        const bool ok = ReadHead(closeAfter, chunked, contentLength) && ReadBody(closeAfter, chunked, contentLength);
        socket_->SetScramble(false);
        if (closeAfter) {
            socket_->FlushNSSL();
            if (!borrowed_) {
                socket_->Close(false);
                socket_.reset();
            }
            connected_ = false;
        }
        if (!ok) return false;
        if (status_ < 0) return NotHttp("no status line");
        if (status_ == 100) continue;
        if (status_ == 200 || status_ == 201 || status_ == 301 || status_ == 302) return true;
        error_ = "The server answered: ";
        for (const NString& line : responseHeaders_) {
            if (line.StartsWith("HTTP")) {
                error_.Append(line);
                break;
            }
        }
        return false;
    }
}

bool NHttpRequest::AwaitResponse() {
    completed_ = false;
    if (!socket_ || !socket_->IsOpen()) return false;
    const bool ready = socket_->IsData(timeout_ > 0 ? timeout_ : kDefaultReadTimeout, &completed_, 0);
    if (completed_) return completionResult_;
    if (!ready) error_ = kNoAnswerInTime;
    return ready;
}
