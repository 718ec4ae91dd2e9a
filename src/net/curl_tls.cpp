// The server's certificate, seen from inside libcurl's TLS library
// (OpenSSL, the only one the build accepts: see CMakeLists.txt): recorded as
// the handshake verifies it, so a refusal can say what was refused and why,
// and a certificate the user trusted can be taken for exactly its host and
// port. The trust store's verification itself is left as it is: the
// callback below runs it and only ever adds the one pinned certificate.
#include "net/curl_tls.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <memory>

namespace net::detail {

namespace {

struct X509Deleter { void operator()(X509* x) const { X509_free(x); } };
using Cert = std::unique_ptr<X509, X509Deleter>;
struct BioDeleter { void operator()(BIO* b) const { BIO_free(b); } };
using Bio = std::unique_ptr<BIO, BioDeleter>;

std::string der_of(X509* cert) {
    unsigned char* der = nullptr;
    int n = i2d_X509(cert, &der);
    if (n <= 0 || !der) return {};
    std::string bytes(reinterpret_cast<char*>(der), std::size_t(n));
    OPENSSL_free(der);
    return bytes;
}

std::string sha256_hex(std::string_view der) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int n = 0;
    if (EVP_Digest(der.data(), der.size(), md.data(), &n, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return hex;
}

// Replaces OpenSSL's chain verification for the request's handshakes: runs
// it unchanged, records what it saw, and takes the pinned certificate.
int verify(X509_STORE_CTX* store, void* data) {
    auto* watch = static_cast<TlsWatch*>(data);
    const int verified = X509_verify_cert(store);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    watch->leaf_der = leaf ? der_of(leaf) : std::string();
    watch->refusal = verified == 1 ? 0 : X509_STORE_CTX_get_error(store);
    if (!watch->pinned.empty() && !watch->leaf_der.empty()) {
        // With a pin the host's certificate is that one or refused, even one
        // the trust store would take: the user trusted one certificate for
        // this server, and another in its place is news to them.
        if (sha256_hex(watch->leaf_der) != watch->pinned) {
            X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
            return 0;
        }
        watch->pin_taken = true;
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    return verified == 1 ? 1 : 0;
}

CURLcode on_ssl_context(CURL*, void* context, void* data) {
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(context), verify, data);
    return CURLE_OK;
}

std::string name_text(const X509_NAME* name) {
    Bio out(BIO_new(BIO_s_mem()));
    if (!out || !name) return {};
    X509_NAME_print_ex(out.get(), name, 0, (XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | ASN1_STRFLGS_UTF8_CONVERT |
                                            ASN1_STRFLGS_ESC_CTRL) & ~ASN1_STRFLGS_ESC_MSB);
    char* text = nullptr;
    long n = BIO_get_mem_data(out.get(), &text);
    std::string s(text ? text : "", n > 0 ? std::size_t(n) : 0);
    if (s.size() > MAX_NAME_TEXT) s.resize(MAX_NAME_TEXT);
    return s;
}

std::string time_text(const ASN1_TIME* when) {
    std::tm tm{};
    if (!when || ASN1_TIME_to_tm(when, &tm) != 1) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min);
    return text;
}

std::string pem_of(X509* cert) {
    Bio out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_X509(out.get(), cert) != 1) return {};
    char* text = nullptr;
    long n = BIO_get_mem_data(out.get(), &text);
    if (n <= 0 || std::size_t(n) > MAX_CERTIFICATE_PEM) return {};
    return std::string(text, std::size_t(n));
}

bool untrusted_chain(int code) {
    switch (code) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_INVALID_CA: return true;
    default: return false;
    }
}

bool names_host(X509* cert, const std::string& host) {
    // An address in brackets is an IPv6 literal.
    std::string bare = host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    if (X509_check_ip_asc(cert, bare.c_str(), 0) == 1) return true;
    return X509_check_host(cert, bare.c_str(), bare.size(), 0, nullptr) == 1;
}

}  // namespace

void watch_tls(CURL* h, TlsWatch& watch, CURLcode& code) {
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) code = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
    set(CURLOPT_SSL_CTX_DATA, &watch);
    if (!watch.pinned.empty()) set(CURLOPT_SSL_VERIFYHOST, 0L);
}

std::optional<Certificate> describe_refusal(const TlsWatch& watch, const std::string& host) {
    if (watch.leaf_der.empty() || watch.pin_taken) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(watch.leaf_der.data());
    Cert cert(d2i_X509(nullptr, &bytes, long(watch.leaf_der.size())));
    if (!cert) return std::nullopt;
    Certificate c;
    c.subject = name_text(X509_get_subject_name(cert.get()));
    c.issuer = name_text(X509_get_issuer_name(cert.get()));
    c.not_before = time_text(X509_get0_notBefore(cert.get()));
    c.not_after = time_text(X509_get0_notAfter(cert.get()));
    c.sha256 = sha256_hex(watch.leaf_der);
    c.pem = pem_of(cert.get());
    if (!watch.pinned.empty()) c.problems.emplace_back(problem::CHANGED);
    // The trust store stops at its first objection; the others are read off
    // the certificate itself, so the user sees every one at once.
    if (untrusted_chain(watch.refusal))
        c.problems.emplace_back(X509_check_issued(cert.get(), cert.get()) == X509_V_OK ? problem::SELF_SIGNED
                                                                                         : problem::UNKNOWN_ISSUER);
    if (X509_cmp_current_time(X509_get0_notAfter(cert.get())) < 0) c.problems.emplace_back(problem::EXPIRED);
    if (X509_cmp_current_time(X509_get0_notBefore(cert.get())) > 0) c.problems.emplace_back(problem::NOT_YET_VALID);
    if (!names_host(cert.get(), host)) c.problems.emplace_back(problem::WRONG_NAME);
    if (c.problems.empty()) return std::nullopt;
    return c;
}

}  // namespace net::detail
