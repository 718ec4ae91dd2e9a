// minisign public keys and signatures, read by our own code and checked with
// libsodium's Ed25519 and BLAKE2b-512.
#pragma once

#include "shell/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace updates::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    // "ED": the Ed25519 signature covers the BLAKE2b-512 hash of the file;
    // "Ed": the file itself.
    bool prehashed = false;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    // What follows "trusted comment: " on the third line.
    std::string trusted_comment;
    // Over signature followed by trusted_comment.
    std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 with padding, nothing else accepted (no spaces, no
// missing "="); the error says where it went wrong.
shell::Result<std::string> decode_base64(std::string_view text);

// The text of a public-key file: an untrusted comment line, then the key
// line. A missing final newline and "\r\n" line ends are accepted.
shell::Result<PublicKey> parse_public_key(std::string_view text);

// The text of a signature file: untrusted comment, signature, trusted
// comment, global signature.
shell::Result<Signature> parse_signature(std::string_view text);

// The key id matches, the signature covers data, the global signature
// covers the signature and the trusted comment.
shell::Status verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

}  // namespace updates::minisign
