#pragma once
// The gateway's accounts: the Users element of its configuration.
//
//   <Users>
//     <User id="alice">
//       <Password>*14E65567ABDB5135D0CFD9A70B3032C179A49EE7</Password>
//       <Password>428567f408994404</Password>
//     </User>
//   </Users>
//
// A password is kept in MySQL's stored forms: "*" and 40 hex digits (the
// 4.1 form, the SHA-1 of the SHA-1 of the password), which checks clients
// that log in with the 4.1 protocol, and 16 hex digits (the 3.23 form), which
// checks clients of the 4.0 protocol. A user without a Password element has
// the empty password. `zil-tool gateway passwd USER` prints the element.
//
// Without a Users element any user and password are accepted.

#include "base/NString.h"

#include <vector>

class NXmlDoc;

namespace gateway {

struct Account {
    NString user;
    std::vector<NString> hashes; // stored forms; none: the empty password
};

// The accounts of the configuration; false when it has no Users element.
bool ReadAccounts(NXmlDoc& config, std::vector<Account>& accounts);

// The stored forms of a password.
NString StoredHash41(const NString& password);
NString StoredHash323(const NString& password);

// Whether token, the client's answer to the greeting's scramble, proves the
// account's password: a 4.1 token (20 bytes, from the 20-byte scramble)
// against the 4.1 form, a 3.23 token (8 bytes, from the first 8 scramble
// bytes) against the 3.23 form; an empty token only the empty password.
bool TokenMatches(const Account& account, const NString& scramble, const NString& token, bool protocol41);

} // namespace gateway
