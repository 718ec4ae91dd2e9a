/*
 * Reads the texts of minisign keys and signatures and checks a signature over bytes held in
 * memory. The two parsers split their text into lines and decode the base64 ones to fixed lengths;
 * verify then works only on the filled PublicKey and Signature. decode_base64 and verify share one
 * table of libsodium functions, loaded on first use. A fault in layout or base64 comes out of the
 * parsers as one general text, while an unknown algorithm tag has its own.
 */
#include "updates/minisign.hpp"

#include "updates/texts.hpp"

#include "shell/library.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace updates::minisign {

namespace {

// The space at the end belongs to the prefix: a line that stops at the colon is refused.
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// "Ed" + key id + Ed25519 public key.
constexpr size_t public_key_bytes = 2 + 8 + 32;
// Algorithm tag + key id + Ed25519 signature.
constexpr size_t signature_bytes = 2 + 8 + 64;

shell::Error invalid() { return shell::fail(std::string(text::invalid_encoding)); }

// The few functions of libsodium a signature needs, opened and started when
// the first one is read.
struct Sodium {
    // The types are taken from libsodium's own header, so each pointer matches its function;
    // decltype alone does not need the library at link time.
    decltype(&::sodium_base642bin) base642bin = nullptr;
    decltype(&::crypto_generichash) generichash = nullptr;
    decltype(&::crypto_sign_verify_detached) verify_detached = nullptr;
};

// Null when libsodium cannot be opened or started.
const Sodium* sodium() {
    // Runs once, even when several threads arrive together. A failure is kept as well: every later
    // call gets null without another try.
    static const Sodium* const loaded = []() -> const Sodium* {
        static Sodium s;
        auto library = shell::Library::open(ZOLT_SODIUM_SONAME);
        decltype(&::sodium_init) init = nullptr;
        // Evaluated left to right, so init is called only after all the functions are bound.
        // sodium_init answers 1 when it has already run, so only a negative value is a failure.
        if (!library || !library->bind("sodium_init", init) || !library->bind("sodium_base642bin", s.base642bin) ||
            !library->bind("crypto_generichash", s.generichash) ||
            !library->bind("crypto_sign_verify_detached", s.verify_detached) || init() < 0)
            return nullptr;
        return &s;
    }();
    return loaded;
}

// Splits at "\n", dropping one "\r" before each and an empty last line left
// by a final newline.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into text, which must outlive them.
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Empty lines in the middle count: "a\n" gives one line, "a\n\n" gives two, so a stray
        // blank line at the end makes the parsers refuse the text.
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A line of base64 that must decode to exactly n bytes.
bool decode_exact(std::string_view line, size_t n, std::uint8_t* out) {
    // The reason for a failed decode is dropped here. The size test must come before the copy,
    // since out has room for just n bytes.
    auto decoded = decode_base64(line);
    if (!decoded || decoded->size() != n) return false;
    std::memcpy(out, decoded->data(), n);
    return true;
}

}  // namespace

shell::Result<std::string> decode_base64(std::string_view text) {
    const Sodium* lib = sodium();
    if (!lib) return shell::fail("the cryptography library could not start");
    // The 42 bytes of a public key take 56 characters, the 74 of a signature 100.
    if (text.size() % 4 != 0)
        return shell::fail("Invalid base64: the length " + std::to_string(text.size()) +
                           " is not a multiple of 4 (padding is required)");
    // libsodium 1.0.18 takes some bytes above 0x7f for letters of the
    // alphabet, so the alphabet is checked here first: padding only at the
    // end, at most two.
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    // At most two "=" were counted as padding, so in "A===" the one at offset 1 is reported as
    // unexpected.
    for (size_t i = 0; i < text.size() - padding; ++i) {
        char c = text[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!letter) return shell::fail("Invalid base64: unexpected symbol at offset " + std::to_string(i));
    }
    // Room for the most the text can hold, cut down afterwards: 100 characters reserve 75 bytes,
    // and a signature uses 74 of them.
    std::string out(text.size() / 4 * 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium does not itself fail over unread characters, so the
    // comparison with the end of the text is needed too.
    if (lib->base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        size_t at = end ? size_t(end - text.data()) : 0;
        return shell::fail("Invalid base64: unexpected symbol at offset " + std::to_string(at));
    }
    out.resize(length);
    return out;
}

shell::Result<PublicKey> parse_public_key(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) return invalid();
    std::uint8_t raw[public_key_bytes];
    if (!decode_exact(lines[1], sizeof raw, raw)) return invalid();
    if (raw[0] != 'E' || raw[1] != 'd') return shell::fail(std::string(text::unsupported_algorithm));
    PublicKey key;
    // The tag fills bytes 0 and 1, the key id 2 to 9 and the key 10 to 41.
    std::memcpy(key.key_id.data(), raw + 2, 8);
    std::memcpy(key.key.data(), raw + 10, 32);
    return key;
}

shell::Result<Signature> parse_signature(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return invalid();
    std::uint8_t raw[signature_bytes];
    if (!decode_exact(lines[1], sizeof raw, raw)) return invalid();
    Signature sig;
    // The global signature is a bare 64 bytes, with no tag or key id before it.
    if (!decode_exact(lines[3], sig.global_signature.size(), sig.global_signature.data())) return invalid();
    // Looked at only after both base64 lines have decoded, so a damaged fourth line is reported
    // ahead of an unknown tag.
    if (raw[0] == 'E' && raw[1] == 'd') sig.prehashed = false;
    else if (raw[0] == 'E' && raw[1] == 'D') sig.prehashed = true;
    else return shell::fail(std::string(text::unsupported_algorithm));
    std::memcpy(sig.key_id.data(), raw + 2, 8);
    std::memcpy(sig.signature.data(), raw + 10, 64);
    // Kept without its prefix and line end, since these are exactly the bytes verify puts under
    // the global signature.
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    return sig;
}

shell::Status verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data) {
    const Sodium* lib = sodium();
    if (!lib) return shell::fail("the cryptography library could not start");
    // Compared first, so that a wrong key gets its own text instead of a failed verification.
    if (sig.key_id != key.key_id) return shell::fail(std::string(text::other_key));
    // libsodium is not promised a null pointer for an empty message.
    static const std::uint8_t nothing = 0;
    const std::uint8_t* bytes = data.empty() ? &nothing : data.data();
    int ok;
    if (sig.prehashed) {
        // The full 64 bytes are needed: BLAKE2b mixes the output length into the hash, so a
        // shorter one would not match what was signed.
        std::uint8_t hash[crypto_generichash_BYTES_MAX];
        lib->generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
        ok = lib->verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data());
    } else {
        ok = lib->verify_detached(sig.signature.data(), bytes, data.size(), key.key.data());
    }
    if (ok != 0) return shell::fail(std::string(text::verification_failed));
    // The signed message is the 64 signature bytes followed directly by the comment: a comment of
    // 20 bytes makes 84. Without this second check a changed trusted comment would go unnoticed.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (lib->verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return shell::fail(std::string(text::verification_failed));
    return {};
}

}  // namespace updates::minisign
