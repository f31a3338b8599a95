#pragma once
// The gateway run mode as the entry point starts it: the arguments
//   MySQL=<configuration file>
//   router=<host> port=<port>        connect out to a router that relays the client
//   listen=[<address>:]<port>        or listen (default address 127.0.0.1) and serve
//                                    the first client that connects
//   dump=<file>                      optional: append all traffic to the file
// (id= and IPAddress= are accepted and not used). No user interface is
// created.

// Runs one gateway session and returns the exit code: 0 when the session
// ended (the client quit or the connection closed), 1 when the
// configuration could not be read or the connection could not be made; the
// reason is written to standard error and the error log.
int RunGatewayMode();
