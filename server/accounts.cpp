/*
 * Builds on libsodium to check account texts against a fixed character set, hash and verify
 * passwords with Argon2id, and make random introductory accounts. CPasswordCheck keeps, for each
 * account, a keyed BLAKE2b digest of the last password that proved it against the stored hash. A
 * later check of the same hash is then answered from that digest without Argon2id. Each entry
 * point initialises libsodium first, and sodium_init may be called repeatedly.
 */
#include "server/accounts.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace {

constexpr size_t kMaxAccountText = 63;

void InitSodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

std::string RandomText(size_t length, const char* alphabet) {
    const auto size = static_cast<uint32_t>(std::strlen(alphabet));
    std::string text;
    // randombytes_uniform picks each index without modulo bias.
    for (size_t i = 0; i < length; ++i) text.push_back(alphabet[randombytes_uniform(size)]);
    return text;
}

}  // namespace

bool IsAccountText(const std::string& text) {
    if (text.empty() || text.size() > kMaxAccountText) return false;
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain && std::strchr("-._~!*()@,;:", c) == nullptr) return false;
    }
    return true;
}

std::string HashPassword(const std::string& password) {
    InitSodium();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("not enough memory to hash the password");
    return hash;
}

bool VerifyPassword(const std::string& hash, const std::string& password) {
    InitSodium();
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

SIntroAccount NewIntroAccount() {
    InitSodium();
    return SIntroAccount{"intro-" + RandomText(12, "0123456789abcdef"),
                         RandomText(16, "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789")};
}

CPasswordCheck::CPasswordCheck() {
    InitSodium();
    // Each object gets a fresh random key, so its digests mean nothing to another process or
    // object.
    key_.resize(crypto_generichash_KEYBYTES);
    randombytes_buf(key_.data(), key_.size());
}

std::string CPasswordCheck::Digest(const std::string& name, const std::string& password) const {
    // The NUL between name and password keeps ("ab", "c") and ("a", "bc") apart.
    const std::string message = name + '\0' + password;
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(key_.data()), key_.size());
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

bool CPasswordCheck::Check(const SUserRecord& user, const std::string& password) {
    const std::string digest = Digest(user.name, password);
    {
        std::lock_guard lock(mutex_);
        const auto found = proven_.find(user.name);
        // Unchanged hash, other password: wrong without the Argon2id work.
        if (found != proven_.end() && found->second.hash == user.hash)
            return sodium_memcmp(found->second.digest.data(), digest.data(), digest.size()) == 0;
    }
    // The lock is not held during Argon2id, so other checks go on meanwhile. A success stores its
    // digest, replacing any earlier one for the name.
    if (!VerifyPassword(user.hash, password)) return false;
    std::lock_guard lock(mutex_);
    proven_[user.name] = SProven{user.hash, digest};
    return true;
}
