/*
 * Reads the gateway's accounts from its configuration and checks a client's login token against
 * them in MySQL's two stored password forms. ReadAccounts builds one Account per User element with
 * its trimmed Password texts. TokenMatches tries each stored form that fits the client's protocol
 * and accepts on the first match. StoredHash41 and StoredHash323 produce the forms the
 * configuration holds.
 */
#include "db/gateway/GatewayAccounts.h"

#include "db/engines/NDBMySql.h"
#include "xml/NXmlDoc.h"

#include <cstdio>
#include <openssl/sha.h>

namespace gateway {

namespace {

// Two hex digits per byte, in upper or lower case: 20 bytes give 40 digits.
NString Hex(const unsigned char* bytes, size_t count, bool upper) {
    NString text;
    char two[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, upper ? "%02X" : "%02x", bytes[i]);
        text.Append(two);
    }
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of hex digits; false when one is not a digit.
bool FromHex(std::string_view hex, unsigned char* out) {
    // Pairs are read while two characters remain, so a trailing odd digit is ignored; out must
    // hold hex.size() / 2 bytes.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        out[i / 2] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

} // namespace

bool ReadAccounts(NXmlDoc& config, std::vector<Account>& accounts) {
    accounts.clear();
    NXmlNode* root = config.Root();
    NXmlNode* users = root ? root->Child("Users") : nullptr;
    if (!users) return false;
    for (NXmlNode* user = users->FirstChild(); user; user = user->NextSibling()) {
        // Only User elements count. A User with no nonblank Password gets no hashes, which means
        // the empty password.
        if (user->Kind() != NXmlNode::kElement || !(user->Name() == "User")) continue;
        Account account;
        account.user = user->Attribute("id");
        for (NXmlNode* node = user->FirstChild(); node; node = node->NextSibling()) {
            if (node->Kind() != NXmlNode::kElement || !(node->Name() == "Password")) continue;
            NString hash = node->Text();
            hash.TrimLeftWhite();
            hash.TrimRightWhite();
            if (!hash.IsEmpty()) account.hashes.push_back(hash);
        }
        accounts.push_back(account);
    }
    return true;
}

NString StoredHash41(const NString& password) {
    unsigned char stage1[SHA_DIGEST_LENGTH], stage2[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(password.Text()), static_cast<size_t>(password.Length()), stage1);
    SHA1(stage1, sizeof stage1, stage2);
    // Upper-case hex behind "*", 41 characters in all, the length TokenMatches requires of a 4.1
    // form.
    return "*" + Hex(stage2, sizeof stage2, true);
}

NString StoredHash323(const NString& password) {
    uint32_t hash[2];
    NDBMySql::HashPassword323(password.View(), hash);
    char text[17];
    // Two 32-bit words as 8 hex digits each, 16 characters, which TokenMatches reads back
    // big-endian.
    std::snprintf(text, sizeof text, "%08x%08x", static_cast<unsigned>(hash[0]), static_cast<unsigned>(hash[1]));
    return text;
}

bool TokenMatches(const Account& account, const NString& scramble, const NString& token, bool protocol41) {
    // With no stored form only an empty token passes; with forms, an empty token never does.
    if (account.hashes.empty()) return token.IsEmpty();
    if (token.IsEmpty()) return false;
    for (const NString& hash : account.hashes) {
        if (protocol41 && hash.Length() == 41 && hash[0] == '*') {
            // token = SHA1(password) XOR SHA1(scramble + stage2), with
            // stage2 = SHA1(SHA1(password)) the stored form.
            unsigned char stage2[SHA_DIGEST_LENGTH], mix[SHA_DIGEST_LENGTH], stage1[SHA_DIGEST_LENGTH],
                check[SHA_DIGEST_LENGTH];
            // The digits after "*" are stage2 itself. A token that is not 20 bytes, or a form with
            // a non-hex digit, moves on to the next form.
            if (token.Length() != SHA_DIGEST_LENGTH || !FromHex(hash.View().substr(1), stage2)) continue;
            NString salted = scramble.Left(20);
            salted.Append(reinterpret_cast<const char*>(stage2), sizeof stage2);
            SHA1(reinterpret_cast<const unsigned char*>(salted.Text()), static_cast<size_t>(salted.Length()), mix);
            // XOR with the mix undoes the client's XOR and yields SHA1(password) when the token is
            // right; its SHA-1 must then equal stage2.
            for (int i = 0; i < SHA_DIGEST_LENGTH; ++i) stage1[i] = static_cast<unsigned char>(token[i] ^ mix[i]);
            SHA1(stage1, sizeof stage1, check);
            if (NString(reinterpret_cast<const char*>(check), sizeof check).SameBytes(
                    NString(reinterpret_cast<const char*>(stage2), sizeof stage2)))
                return true;
        } else if (!protocol41 && hash.Length() == 16) {
            unsigned char bytes[8];
            if (!FromHex(hash.View(), bytes)) continue;
            // Rebuilds the two words in the order StoredHash323 printed them, with the first digit
            // pair most significant.
            const uint32_t stored[2] = {
                (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3],
                (uint32_t{bytes[4]} << 24) | (uint32_t{bytes[5]} << 16) | (uint32_t{bytes[6]} << 8) | bytes[7]};
            if (NDBMySql::Token323FromHash(scramble, stored).SameBytes(token)) return true;
        }
    }
    return false;
}

} // namespace gateway
