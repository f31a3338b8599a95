#pragma once
// Opening the session, keeping it alive while the user is idle, and
// replacing the client program when the server sends a newer one.

#include "base/NString.h"

#include <cstdint>

// What the user is told when the session could not be opened.
constexpr const char* kNoConnectionText = "Cannot establish the connection\rwith the server";

// Opens the connection to the server (or the failsafe server) and runs the
// start-up exchange "/<application>/startup.xml" with the start-up document.
// False when the server could not be reached or the exchange failed; the
// caller checks session.connected. A server that was reached but whose answer
// could not be read (closed in the middle, not HTTP, an error status, no
// answer in time) is a fatal error: kNoConnectionText and a line with what
// happened. So is a start-up answer that is not a command document.
bool StartSession();

// The keep-alive period in milliseconds for a keep-alive setting in seconds:
// -1 for none (-1), 45000 for 0 or less, else max(1, keepAlive / 4) seconds.
int32_t KeepAlivePeriodMs(int32_t keepAlive);
// The keep-alive handler run by the system timer: sends "NApp:KeepAlive"
// when no exchange has started for keepAliveGap and nothing else waits.
void KeepAliveTick();
// Minimum time since the latest exchange before a keep-alive is sent, in
// 0.1 ms units (40 seconds; tests shorten it).
extern uint64_t keepAliveGap;

// "NUploadClient": writes the new program in place of the running one
// (which is kept as "<program>_orig0".."_orig9"), starts it with
// " origClient=<backup>" and ends the process. Never returns. With a
// VERIFY= other than none, a connection whose certificate was not checked
// against something known beforehand (plain HTTP, a first use) installs
// nothing: the user is told why and the process ends.
[[noreturn]] void UploadClient(const NString& image);

// Progress lines for the connection window's status box. The connection
// window installs the hook; without it the lines go nowhere.
using StatusLineHook = void (*)(const NString& line);
StatusLineHook SetStatusLineHook(StatusLineHook hook);
