// libFuzzer target for the minisign readers: key and signature files, strict
// base64. Whatever parses is checked against a fixed message and must fail
// cleanly, never crash; base64 that decodes must encode back to itself.
#include "require.hpp"
#include "updates/minisign.hpp"

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    namespace ms = updates::minisign;

    if (auto decoded = ms::decode_base64(text); decoded.ok()) {
        std::string encoded(sodium_base64_encoded_len(decoded->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(decoded->data()),
                          decoded->size(), sodium_base64_VARIANT_ORIGINAL);
        encoded.pop_back();  // the terminating NUL
        fuzz::require(encoded == text, "strict base64 does not round-trip");
    }

    auto key = ms::parse_public_key(text);
    auto sig = ms::parse_signature(text);
    static const std::uint8_t message[] = "zolt";
    if (key.ok() && sig.ok()) (void)ms::verify(key.value(), sig.value(), message);
    if (sig.ok()) {
        ms::PublicKey other{};
        other.key_id = sig->key_id;
        fuzz::require(!ms::verify(other, sig.value(), message).ok(), "an all-zero key verified a signature");
    }
    return 0;
}
