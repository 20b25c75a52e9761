#pragma once
// Accounts: Argon2id password hashes (libsodium), the texts the client can
// carry, introductory accounts, and a check of a query's password that does
// not pay for Argon2id on every query of the same account.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/catalogue_store.h"

// The client sends names and passwords unencoded and its log-in check keeps
// 63 characters of each: 1 to 63 characters that need no encoding in a URL.
bool IsAccountText(const std::string& text);

// Argon2id in libsodium's string form. Throws std::runtime_error when memory runs out.
std::string HashPassword(const std::string& password);
bool VerifyPassword(const std::string& hash, const std::string& password);

struct SIntroAccount {
    std::string name;
    std::string password;
};
// A new random name ("intro-" and 12 hex digits) and password.
SIntroAccount NewIntroAccount();

// Remembers which password last proved each account (as a keyed digest, never
// the text), so repeated queries skip the Argon2id work; a changed hash in
// the store (password or account replaced) forgets it.
class CPasswordCheck {
public:
    CPasswordCheck();
    bool Check(const SUserRecord& user, const std::string& password);

private:
    std::string Digest(const std::string& name, const std::string& password) const;

    std::mutex mutex_;
    std::string key_;
    struct SProven {
        std::string hash;
        std::string digest;
    };
    std::unordered_map<std::string, SProven> proven_;
};
